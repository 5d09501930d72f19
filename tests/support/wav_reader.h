#pragma once
// 16-bit sound as the programs write it: a PCM WAV file read field by field,
// and the raw little-endian samples of SDL's disk driver.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sfx::test {

inline constexpr std::size_t kWavHeaderBytes = 44;

// The 44-byte header of a PCM WAV file, each field as it stands in the file.
struct WavHeader {
  std::string riffTag;           // "RIFF"
  std::uint32_t riffBytes = 0;   // the file's size less these 8 bytes
  std::string waveTag;           // "WAVE"
  std::string fmtTag;            // "fmt "
  std::uint32_t fmtBytes = 0;    // 16 for PCM
  std::uint16_t format = 0;      // 1: PCM
  std::uint16_t channels = 0;
  std::uint32_t rateHz = 0;
  std::uint32_t bytesPerSecond = 0;
  std::uint16_t blockAlignBytes = 0;
  std::uint16_t bitsPerSample = 0;
  std::string dataTag;           // "data"
  std::uint32_t dataBytes = 0;
};

struct WavContents {
  WavHeader header;
  std::size_t fileBytes = 0;
  std::vector<std::int16_t> samples;  // everything after the header, whatever the header says
};

// Nothing when the file is shorter than a header.
std::optional<WavContents> readWav(const std::filesystem::path& path);
// The same from bytes already read (what came through a pipe).
std::optional<WavContents> wavFromBytes(std::string_view bytes);

// Little-endian signed 16-bit samples; an odd last byte is left out.
std::vector<std::int16_t> pcm16Samples(std::string_view bytes);

// A raw file of such samples from sample `from` on (the disk driver's output).
std::vector<std::int16_t> readRawSamples(const std::filesystem::path& path, std::size_t from = 0);

}  // namespace sfx::test
