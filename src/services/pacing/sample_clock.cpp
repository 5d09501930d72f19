#include "services/pacing/sample_clock.h"

namespace sfx {

// No overflow: a day at the highest rate is about 2^44 samples.
Micros microsAtSample(std::int64_t index, int sampleRateHz) { return index * kMicrosPerSecond / sampleRateHz; }

Micros leadUs(Micros nowUs, std::int64_t playedSamples, int sampleRateHz) {
  return nowUs - microsAtSample(playedSamples, sampleRateHz);
}

bool mustWaitForOutput(Micros nowUs, std::int64_t playedSamples, int sampleRateHz, Micros maxLeadUs) {
  return leadUs(nowUs, playedSamples, sampleRateHz) > maxLeadUs;
}

}  // namespace sfx
