#pragma once
// Code page 437, the PC's character set, and Unicode.
#include <cstdint>
#include <optional>

namespace sfx {

// The glyph a PC screen shows for this byte: 1..31 and 127 are the PC's symbols
// (smileys, card suits, arrows, ...), 32..126 ASCII, 128..255 the code page's
// letters, box drawing and mathematics. 0 shows as a blank (U+0020).
char32_t cp437ToUnicode(std::uint8_t byte);

// The byte for a Unicode character: ASCII maps to itself (controls included), the
// PC symbols and upper half to their byte, plus a few common look-alikes
// (Greek beta for 225, Greek mu for 230, the ohm sign for 234).
// nullopt when code page 437 has no such character.
std::optional<std::uint8_t> unicodeToCp437(char32_t ch);

}  // namespace sfx
