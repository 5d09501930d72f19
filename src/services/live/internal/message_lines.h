#pragma once
// A line for standard error, broken where it would run past the terminal's
// 80th column: an over-long line wraps there and would look like two
// messages, or like garbage after the program's own lines.
#include <cstddef>
#include <string>
#include <string_view>

namespace sfx {

// prefix + message, as lines of at most `columns` characters each ending in a
// newline; the lines after the first are indented under the message. Breaks
// after a comma or semicolon where that keeps a line at least half full,
// otherwise at the last space; a word longer than a line stays whole.
std::string messageLines(std::string_view prefix, std::string_view message, std::size_t columns = 79);

}  // namespace sfx
