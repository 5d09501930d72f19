#pragma once
// How far virtual time may run ahead of the sound output, and how long to
// wait once it is further ahead.
#include <cstdint>

#include "services/pc/time_units.h"

namespace sfx {

struct PacePolicy {
  int sampleRateHz = 0;
  std::int64_t blockSamples = 0;  // what the device takes at once
  Micros leadUs = 0;              // wait only once more than this is made and not taken
  std::int64_t batchSamples = 0;  // hand finished samples on in chunks of at least this
};

// A lead that keeps virtual time about 20 ms ahead of what the device has
// taken, but never less than one device block plus a batch, so a block is
// always ready when the device asks.
PacePolicy pacePolicyFor(int sampleRateHz, std::int64_t blockSamples);

// With no device, the clock "plays" what is handed on: how long to wait with
// unplayedSamples ahead of it. Nothing until it is a whole clock block (32 ms)
// beyond the lead, then back down to the lead in one wait, so an effect
// without sound wakes the program some 30 times a second, no more.
Micros clockWaitUs(std::int64_t unplayedSamples, const PacePolicy& policy);
inline constexpr Micros kClockBlockUs = 32 * kMicrosPerMilli;

}  // namespace sfx
