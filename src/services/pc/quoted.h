#pragma once
// Text the user gave, as a message shows it: one line that cannot change the
// terminal, whatever the bytes.
#include <string>
#include <string_view>

namespace sfx {

// Control bytes (C0, DEL, and C1 written as UTF-8), bytes that are not
// UTF-8, the backslash and the quote escaped as C does: \n, \t, \033, \377,
// \\, \'. Printable UTF-8 stays as it is.
std::string escaped(std::string_view text);

// 'text', escaped.
std::string quoted(std::string_view text);

}  // namespace sfx
