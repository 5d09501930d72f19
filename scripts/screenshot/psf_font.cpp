/*
 * Reads a console font into glyph bitmaps and a map from character to glyph number. load unpacks
 * the file, takes the sizes from whichever of the two header forms it finds, copies the bitmaps,
 * then walks the Unicode table behind them to fill the map. pixel later looks a character up in
 * that map and picks one bit out of the bitmaps.
 */
#include "psf_font.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace shot {

namespace {

std::vector<std::uint8_t> readGzip(const std::string& path) {
  // gzread reads a plain file as it is, so both forms work.
  std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(path.c_str(), "rb"), gzclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  int n = 0;
  while ((n = gzread(file.get(), chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  if (n < 0) throw std::runtime_error("cannot read " + path);
  return bytes;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would reach the
  // sign bit of an int. The caller makes sure that four bytes are there.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// One UTF-8 character from the PSF2 table; advances `at`.
char32_t utf8At(const std::vector<std::uint8_t>& b, std::size_t& at) {
  const std::uint8_t lead = b[at++];
  // The lead byte tells how many continuation bytes follow: 0xE2 announces two, and its low four
  // bits start the character.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t ch = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
  while (extra-- > 0 && at < b.size() && (b[at] & 0xC0) == 0x80) ch = ch << 6 | (b[at++] & 0x3F);
  return ch;
}

}  // namespace

PsfFont PsfFont::load(const std::string& path) {
  const std::vector<std::uint8_t> b = readGzip(path);
  PsfFont font;
  std::size_t glyphCount = 0, glyphsAt = 0;
  bool psf2 = false, hasTable = false;
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
    glyphCount = (b[2] & 0x01) ? 512 : 256;
    hasTable = (b[2] & 0x02) != 0;
    font.width_ = 8;
    font.height_ = b[3];
    font.glyphBytes_ = b[3];
    glyphsAt = 4;
  } else if (b.size() >= 32 && le32(b, 0) == 0x864ab572u) {
    psf2 = true;
    glyphsAt = le32(b, 8);
    hasTable = (le32(b, 12) & 1) != 0;
    glyphCount = le32(b, 16);
    font.glyphBytes_ = static_cast<int>(le32(b, 20));
    font.height_ = static_cast<int>(le32(b, 24));
    font.width_ = static_cast<int>(le32(b, 28));
  } else {
    throw std::runtime_error(path + " is not a PSF font");
  }
  // Rows are padded to whole bytes, so a 9-pixel row takes two.
  font.rowBytes_ = (font.width_ + 7) / 8;
  // The table starts right after the bitmaps: 256 glyphs of 16 bytes behind a 4-byte header put it
  // at 4100.
  const std::size_t tableAt = glyphsAt + glyphCount * font.glyphBytes_;
  if (!hasTable || tableAt > b.size()) throw std::runtime_error(path + " has no Unicode table");
  font.glyphs_.assign(b.begin() + glyphsAt, b.begin() + tableAt);

  // Each glyph's entry lists the characters it shows; sequences (after a separator) are skipped.
  std::size_t at = tableAt;
  for (std::size_t glyph = 0; glyph < glyphCount && at < b.size(); ++glyph) {
    bool inSequence = false;
    while (at < b.size()) {
      char32_t ch = 0;
      if (psf2) {
        if (b[at] == 0xFF) { ++at; break; }
        if (b[at] == 0xFE) { ++at; inSequence = true; continue; }
        ch = utf8At(b, at);
      } else {
        if (at + 1 >= b.size()) { at = b.size(); break; }
        ch = b[at] | b[at + 1] << 8;
        at += 2;
        if (ch == 0xFFFF) break;
        if (ch == 0xFFFE) { inSequence = true; continue; }
      }
      // emplace keeps the first glyph when a character is listed twice.
      if (!inSequence) font.glyphOf_.emplace(ch, glyph);
    }
  }
  // pixel falls back on this glyph without a further check, so no font may leave here lacking it.
  if (!font.has(U'?')) throw std::runtime_error(path + " has no '?'");
  return font;
}

bool PsfFont::pixel(char32_t ch, int x, int y) const {
  auto it = glyphOf_.find(ch);
  if (it == glyphOf_.end()) it = glyphOf_.find(U'?');
  // Glyph 2 of an 8x16 font has row 3 at byte 2 * 16 + 3 = 35; the leftmost pixel is the highest
  // bit.
  const std::size_t at = it->second * glyphBytes_ + static_cast<std::size_t>(y) * rowBytes_ + x / 8;
  return (glyphs_[at] >> (7 - x % 8)) & 1;
}

}  // namespace shot
