#pragma once
// Writes an 8-bit RGB image as a PNG file.
#include <cstdint>
#include <string>
#include <vector>

namespace shot {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, row by row
};

// Throws std::runtime_error when the file cannot be written.
void writePng(const std::string& path, const Image& image);

}  // namespace shot
