#pragma once
// A window title as bytes the terminal shows and cannot take for a command:
// the text comes from outside (an audio library's reason), and a control
// character in it could end the title sequence and start another.
#include <string>
#include <string_view>

namespace sfx {

// Without C0 controls, DEL and C1 controls (U+0080..U+009F in UTF-8); where
// the terminal is not UTF-8, ASCII only.
std::string printableTitle(std::string_view title, bool utf8);

}  // namespace sfx
