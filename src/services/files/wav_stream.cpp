/*
 * Writes a 16-bit mono WAV file in one pass, behind a fixed 44-byte header whose sizes are filled
 * in last. create checks the rate and the target and writes the header; append turns samples into
 * little-endian bytes and counts them; commit goes back to patch both size fields from that count,
 * then commits the temporary file. That step back is why the output has to be seekable.
 */
#include "services/files/wav_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "services/files/cannot_write.h"
#include "services/files/internal/temp_file.h"

namespace sfx {

namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::uint64_t kRiffSizeOffset = 4;
constexpr std::uint64_t kDataSizeOffset = 40;
// The sizes are patched in at the end.
constexpr const char* kNeedsSeekable = "a WAV file needs a seekable output";

// Shifting bytes out gives little-endian order on any host: 44100 (0xAC44) in 4 bytes becomes 44
// AC 00 00.
void putLe(std::byte* at, std::uint32_t value, int bytes) {
  for (int n = 0; n < bytes; ++n) at[n] = static_cast<std::byte>((value >> (8 * n)) & 0xFFu);
}

// The array type admits only four-letter literals; their ending zero is not written.
void putTag(std::byte* at, const char (&tag)[5]) {
  for (int n = 0; n < 4; ++n) at[n] = static_cast<std::byte>(tag[n]);
}

// The header with both sizes zero until commit patches them.
std::array<std::byte, kHeaderBytes> headerFor(int sampleRateHz) {
  constexpr std::uint32_t kChannels = 1;
  constexpr std::uint32_t kBitsPerSample = 16;
  constexpr std::uint32_t kBlockAlign = kChannels * kBitsPerSample / 8;
  std::array<std::byte, kHeaderBytes> h{};
  putTag(&h[0], "RIFF");
  putTag(&h[8], "WAVE");
  putTag(&h[12], "fmt ");
  putLe(&h[16], 16, 4);  // fmt chunk size
  putLe(&h[20], 1, 2);   // PCM
  putLe(&h[22], kChannels, 2);
  putLe(&h[24], static_cast<std::uint32_t>(sampleRateHz), 4);
  // Bytes per second: 48000 Hz at 2 bytes a sample gives 96000.
  putLe(&h[28], static_cast<std::uint32_t>(sampleRateHz) * kBlockAlign, 4);
  putLe(&h[32], kBlockAlign, 2);
  putLe(&h[34], kBitsPerSample, 2);
  putTag(&h[36], "data");
  return h;
}

}  // namespace

WavStream::WavStream(TempFile file) : file_(std::make_unique<TempFile>(std::move(file))) {}
WavStream::WavStream(WavStream&&) noexcept = default;
WavStream& WavStream::operator=(WavStream&&) noexcept = default;
WavStream::~WavStream() = default;

const std::string& WavStream::path() const { return file_->path(); }

Result<WavStream> WavStream::create(const std::string& path, int sampleRateHz) {
  if (sampleRateHz <= 0) return cannotWrite(path, "bad sample rate");
  struct stat info {};
  // A pipe or socket is turned down by its type before TempFile::create gets the path; seekable()
  // below covers the other outputs. A path that does not exist yet passes.
  if (::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
    return cannotWrite(path, kNeedsSeekable);
  auto file = TempFile::create(path);
  if (!file) return file.error();
  if (!file.value().seekable()) return cannotWrite(path, kNeedsSeekable);
  WavStream wav(std::move(file.value()));
  wav.file_->write(headerFor(sampleRateHz));
  return wav;
}

void WavStream::append(std::span<const std::int16_t> samples) {
  // Refuses the whole batch, not just the excess. With samples_ held to kMaxSamples, the larger
  // size in commit is at most 2147483629 * 2 + 36 = 4294967294, which still fits 32 bits.
  if (samples_ + samples.size() > kMaxSamples) {
    file_->fail(cannotWrite(file_->path(), "too long for a WAV file"));
    return;
  }
  std::array<std::byte, 4096> block;
  while (!samples.empty()) {
    // A block holds 2048 samples, so 5000 go out as 2048, 2048 and 904.
    const std::size_t count = std::min(samples.size(), block.size() / 2);
    for (std::size_t n = 0; n < count; ++n) {
      const auto bits = static_cast<std::uint16_t>(samples[n]);
      block[2 * n] = static_cast<std::byte>(bits & 0xFFu);
      block[2 * n + 1] = static_cast<std::byte>(bits >> 8);
    }
    file_->write(std::span(block.data(), 2 * count));
    samples = samples.subspan(count);
    samples_ += count;
  }
}

Status WavStream::commit() {
  const auto dataBytes = static_cast<std::uint32_t>(samples_ * 2);
  std::array<std::byte, 4> size{};
  // The RIFF size counts what follows its own field: the 44 header bytes less the first 8, plus
  // the samples. 100 samples give 236 here and 200 in the data size.
  putLe(size.data(), dataBytes + 36, 4);
  file_->writeAt(kRiffSizeOffset, size);
  putLe(size.data(), dataBytes, 4);
  file_->writeAt(kDataSizeOffset, size);
  return file_->commit();
}

}  // namespace sfx
