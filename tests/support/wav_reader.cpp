/*
 * Reads a WAV file, or bare samples, from bytes held in memory. readWav() loads the file and hands
 * it to wavFromBytes(), which picks the header apart at fixed offsets and passes the rest to
 * pcm16Samples(). readRawSamples() goes to pcm16Samples() directly.
 */
#include "wav_reader.h"

#include <algorithm>

#include "read_file.h"

namespace sfx::test {

namespace {

// Starts at the highest byte: 80 BB 00 00 gives 0xBB80, or 48000. The caller keeps at + count
// within the bytes, and count at most 4.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  // Without the unsigned cast a byte such as 0xBB could be sign-extended and overwrite the higher
  // bits.
  for (std::size_t n = count; n-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + n]);
  return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) { return static_cast<std::uint16_t>(littleEndian(bytes, at, 2)); }
std::uint32_t le32(std::string_view bytes, std::size_t at) { return littleEndian(bytes, at, 4); }
std::string tag(std::string_view bytes, std::size_t at) { return std::string(bytes.substr(at, 4)); }

}  // namespace

std::optional<WavContents> readWav(const std::filesystem::path& path) { return wavFromBytes(readFile(path)); }

std::optional<WavContents> wavFromBytes(std::string_view bytes) {
  // Keeps every fixed offset below inside the bytes. The fields themselves are copied unjudged,
  // for the test to check.
  if (bytes.size() < kWavHeaderBytes) return std::nullopt;
  WavContents wav;
  WavHeader& h = wav.header;
  h.riffTag = tag(bytes, 0);
  h.riffBytes = le32(bytes, 4);
  h.waveTag = tag(bytes, 8);
  h.fmtTag = tag(bytes, 12);
  h.fmtBytes = le32(bytes, 16);
  h.format = le16(bytes, 20);
  h.channels = le16(bytes, 22);
  h.rateHz = le32(bytes, 24);
  h.bytesPerSecond = le32(bytes, 28);
  h.blockAlignBytes = le16(bytes, 32);
  h.bitsPerSample = le16(bytes, 34);
  h.dataTag = tag(bytes, 36);
  h.dataBytes = le32(bytes, 40);
  wav.fileBytes = bytes.size();
  wav.samples = pcm16Samples(bytes.substr(kWavHeaderBytes));
  return wav;
}

std::vector<std::int16_t> pcm16Samples(std::string_view bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<std::int16_t>(le16(bytes, 2 * n));
  return samples;
}

std::vector<std::int16_t> readRawSamples(const std::filesystem::path& path, std::size_t from) {
  const std::string bytes = readFile(path);
  // Clamped because substr() throws past the end; a start beyond the file gives no samples.
  const std::size_t skip = std::min(bytes.size(), 2 * from);
  return pcm16Samples(std::string_view(bytes).substr(skip));
}

}  // namespace sfx::test
