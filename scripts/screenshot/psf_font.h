#pragma once
// A Linux console font (PSF 1 or 2, gzipped or not) with its Unicode table.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace shot {

class PsfFont {
 public:
  // Throws std::runtime_error when the file cannot be read or is not a PSF font with a Unicode table.
  static PsfFont load(const std::string& path);

  int width() const { return width_; }
  int height() const { return height_; }
  bool has(char32_t ch) const { return glyphOf_.contains(ch); }
  // Whether pixel (x, y) of the glyph for ch is set; a missing character shows as '?'.
  bool pixel(char32_t ch, int x, int y) const;

 private:
  int width_ = 0, height_ = 0, rowBytes_ = 0, glyphBytes_ = 0;
  std::vector<std::uint8_t> glyphs_;
  std::map<char32_t, std::size_t> glyphOf_;
};

}  // namespace shot
