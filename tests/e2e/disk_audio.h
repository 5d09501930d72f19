#pragma once
// What the program plays, caught through SDL's disk driver: the file it
// writes and the measurements the suites make on it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sfx::e2e {

inline constexpr int kRateHz = 48000;  // the rate the program opens its audio output at

// A scratch file named for this process, removed when the test is done.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string& stem);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// Environment entries that send the program's audio to this file.
std::vector<std::string> diskAudio(const std::filesystem::path& file);

// The disk driver's file from sample `from` on: raw signed 16-bit mono.
std::vector<std::int16_t> samplesIn(const std::filesystem::path& path, std::size_t from = 0);

// Short stretches of sound in which one of the ring's two tones stands well
// above the other and above a frequency neither has: 8 ms windows, 1 ms apart.
struct RingWindows {
  int high = 0;  // 1500 Hz
  int low = 0;   // 600 Hz
};

RingWindows ringWindows(std::span<const std::int16_t> x);

}  // namespace sfx::e2e
