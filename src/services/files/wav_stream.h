#pragma once
// A 16-bit PCM mono WAV file written as samples arrive: constant memory for
// any length, and the file appears under its name only once complete.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "services/pc/result.h"

namespace sfx {

class TempFile;

class WavStream {
 public:
  // The most sample bytes a WAV file's 32-bit sizes can describe.
  static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;
  static constexpr std::uint64_t kMaxSamples = kMaxDataBytes / 2;

  static Result<WavStream> create(const std::string& path, int sampleRateHz);

  void append(std::span<const std::int16_t> samples);
  // Fills in the sizes, syncs and renames. Without a commit the temporary is
  // removed when this goes away.
  Status commit();

  WavStream(WavStream&&) noexcept;
  WavStream& operator=(WavStream&&) noexcept;
  ~WavStream();

  std::uint64_t samplesWritten() const { return samples_; }
  const std::string& path() const;

 private:
  explicit WavStream(TempFile file);

  std::unique_ptr<TempFile> file_;
  std::uint64_t samples_ = 0;
};

}  // namespace sfx
