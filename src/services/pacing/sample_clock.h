#pragma once
// Virtual time against a stream of samples whose sample 0 is virtual time 0:
// how far the program runs ahead of what the output has played, and whether it
// is to wait. Pure arithmetic, the same for every host.
#include <cstdint>

#include "services/pc/time_units.h"

namespace sfx {

// The virtual time at which sample `index` is heard (rounded down).
Micros microsAtSample(std::int64_t index, int sampleRateHz);

// How far virtual time nowUs is ahead of the sample being played; negative when
// the output has got ahead of the program (it waited for a key meanwhile).
Micros leadUs(Micros nowUs, std::int64_t playedSamples, int sampleRateHz);

// Whether a program at nowUs must wait for the output before it goes on.
bool mustWaitForOutput(Micros nowUs, std::int64_t playedSamples, int sampleRateHz, Micros maxLeadUs);

}  // namespace sfx
