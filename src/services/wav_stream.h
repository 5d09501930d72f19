#pragma once
// A 16-bit PCM mono WAV file written as samples arrive: constant memory for
// any length, and the file appears under its name only once complete.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "services/atomic_file.h"

namespace sfx {

class WavStream {
 public:
  // The most sample bytes a WAV file's 32-bit sizes can describe.
  static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;
  static constexpr std::uint64_t kMaxSamples = kMaxDataBytes / 2;

  static std::variant<WavStream, std::string> create(const std::string& path, int sampleRateHz);

  void append(std::span<const std::int16_t> samples);
  // Fills in the sizes, syncs and renames; nullopt on success. Without a
  // commit the temporary is removed when this goes away.
  std::optional<std::string> commit();

  std::uint64_t samplesWritten() const { return samples_; }
  const std::string& path() const { return file_.path(); }

 private:
  explicit WavStream(TempFile file) : file_(std::move(file)) {}

  TempFile file_;
  std::uint64_t samples_ = 0;
};

}  // namespace sfx
