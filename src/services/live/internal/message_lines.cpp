/*
 * Splits the message into words, fills each line with as many as fit, then may move the break back
 * to a clause end. Widths are counted in characters rather than bytes, and the words are views
 * into the caller's text, copied only when a line is put together.
 */
#include "services/live/internal/message_lines.h"

#include <vector>

namespace sfx {

namespace {

// Characters as the terminal shows them: UTF-8 continuation bytes take no column.
std::size_t columnsOf(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

std::vector<std::string_view> wordsOf(std::string_view s) {
  std::vector<std::string_view> words;
  while (!s.empty()) {
    const std::size_t start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    const std::size_t end = s.find(' ');
    words.push_back(s.substr(0, end));
    // Without a further space, end is npos and the last word takes all that is left.
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  return words;
}

bool endsClause(std::string_view word) { return word.ends_with(',') || word.ends_with(';'); }

}  // namespace

std::string messageLines(std::string_view prefix, std::string_view message, std::size_t columns) {
  const std::size_t indent = columnsOf(prefix);
  // A prefix that fills the line leaves a width of 1, one word per line; a plain unsigned
  // subtraction would wrap round to a huge width.
  const std::size_t width = columns > indent ? columns - indent : 1;
  const std::vector<std::string_view> words = wordsOf(message);
  std::string out(prefix);
  std::size_t next = 0;
  bool firstLine = true;
  while (next < words.size()) {
    // As many words as fit (one at least), and the last clause end among them.
    std::size_t end = next, used = 0, clauseEnd = next, clauseUsed = 0;
    while (end < words.size()) {
      const std::size_t add = columnsOf(words[end]) + (end > next ? 1 : 0);
      if (end > next && used + add > width) break;
      used += add;
      ++end;
      if (endsClause(words[end - 1])) clauseEnd = end, clauseUsed = used;
    }
    // Only a line with words still to follow is shortened. At width 68 a clause end at column 34
    // is taken, one at 33 is not.
    if (end < words.size() && clauseEnd > next && clauseEnd < end && 2 * clauseUsed >= width) end = clauseEnd;
    if (!firstLine) out.append(indent, ' ');
    for (std::size_t i = next; i < end; ++i) {
      if (i > next) out += ' ';
      out += words[i];
    }
    out += '\n';
    next = end;
    firstLine = false;
  }
  if (words.empty()) out += '\n';
  return out;
}

}  // namespace sfx
