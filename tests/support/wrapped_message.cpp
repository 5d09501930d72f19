/*
 * Undoes the wrapping of messages and measures how wide their lines are.
 */
#include "wrapped_message.h"

#include <algorithm>

namespace sfx::test {

std::string joinedMessageLines(std::string_view text, std::size_t indent) {
  const std::string continuation(indent, ' ');
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // One past the line break at i, or i itself where there is none.
    const std::size_t after = text.compare(i, 2, "\r\n") == 0 ? i + 2 : text[i] == '\n' ? i + 1 : i;
    if (after > i && indent > 0 && text.compare(after, indent, continuation) == 0) {
      out += ' ';
      // The loop's own ++i then lands on the first character after the indent.
      i = after + indent - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::size_t widestLine(std::string_view text) {
  std::size_t widest = 0, column = 0;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) take no column, so a two-byte letter counts once.
      widest = std::max(widest, ++column);
    }
  }
  return widest;
}

}  // namespace sfx::test
