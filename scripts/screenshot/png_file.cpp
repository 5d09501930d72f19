/*
 * Builds a whole PNG in memory and writes it out in one go. writePng lays the rows out with their
 * filter bytes, compresses them with zlib, and wraps header, pixels and end marker through chunk,
 * which uses put32 for its big-endian numbers.
 */
#include "png_file.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace shot {

namespace {

// Most significant byte first, as PNG wants: a width of 720 (0x2D0) becomes 00 00 02 D0.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char type[5], const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  // The checksum covers the type and the data but not the length, hence the joined body.
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

void writePng(const std::string& path, const Image& image) {
  // Each row starts with its filter type (0: none); zlib does the rest.
  std::string raw;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(image.rgb.data()) + y * rowBytes, rowBytes);
  }
  // compressBound gives the worst-case size; compress2 then replaces it with the real one, to
  // which the buffer is cut.
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), 9) != Z_OK)
    throw std::runtime_error("compression failed");
  packed.resize(packedSize);

  std::string header;
  put32(header, static_cast<std::uint32_t>(image.width));
  put32(header, static_cast<std::uint32_t>(image.height));
  // The explicit length keeps the zero bytes, where a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace

  std::string file = "\x89PNG\r\n\x1a\n";
  chunk(file, "IHDR", header);
  chunk(file, "IDAT", packed);
  chunk(file, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace shot
