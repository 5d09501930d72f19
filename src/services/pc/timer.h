#pragma once
// The speaker's timer channel: a requested frequency becomes a whole divisor
// of the 1193181 Hz input clock.
#include <cstdint>
#include <optional>

namespace sfx {

constexpr double kPitClockHz = 1193181.0;
constexpr std::uint32_t kPitClockHzInt = 1193181;

// The divisor that sound(hz) programs, or none when hz is too low to change anything.
constexpr std::optional<std::uint16_t> pitDivisorFor(std::uint16_t hz) {
  if (hz <= 18) return std::nullopt;
  return static_cast<std::uint16_t>(kPitClockHzInt / hz);
}

constexpr double pitToneHz(std::uint16_t divisor) { return kPitClockHz / divisor; }

}  // namespace sfx
