#pragma once
// Phone's ring in what the program played: the measurement the suites make on
// the disk driver's samples.
#include <cstdint>
#include <span>

namespace sfx::e2e {

inline constexpr int kRateHz = 48000;  // the rate the program opens its audio output at

// Short stretches of sound in which one of the ring's two tones stands well
// above the other and above a frequency neither has: 8 ms windows, 1 ms apart.
struct RingWindows {
  int high = 0;  // 1500 Hz
  int low = 0;   // 600 Hz
};

RingWindows ringWindows(std::span<const std::int16_t> x);

}  // namespace sfx::e2e
