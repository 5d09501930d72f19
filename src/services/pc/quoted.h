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

// 'text', escaped. The overloads make sure a std::string finds this and
// not std::quoted, which argument-dependent lookup would also see.
std::string quoted(std::string_view text);
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }

}  // namespace sfx
