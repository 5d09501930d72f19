#pragma once
// The program's messages after exit come as lines of at most 79 columns, a
// long one continued on indented lines: tests read them back as one line.
#include <cstddef>
#include <string>
#include <string_view>

namespace sfx::test {

// The text with each line break followed by `indent` spaces (a continued
// message) turned back into one space; "\r\n" (a terminal's) as well as "\n".
std::string joinedMessageLines(std::string_view text, std::size_t indent = 11);

// The most columns any line of the text takes (UTF-8 characters, not bytes).
std::size_t widestLine(std::string_view text);

}  // namespace sfx::test
