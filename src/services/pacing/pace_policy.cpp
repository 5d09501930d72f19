/*
 * Derives the pacing limits from the device's rate and block size, and the wait from those limits.
 */
#include "services/pacing/pace_policy.h"

#include <algorithm>

#include "services/pacing/sample_clock.h"

namespace sfx {

namespace {

constexpr Micros kAheadOfTakenUs = 20 * kMicrosPerMilli;
constexpr Micros kBatchUs = 2 * kMicrosPerMilli;

}  // namespace

PacePolicy pacePolicyFor(int sampleRateHz, std::int64_t blockSamples) {
  PacePolicy policy;
  policy.sampleRateHz = sampleRateHz;
  policy.blockSamples = std::max<std::int64_t>(blockSamples, 1);
  const Micros blockUs = microsAtSample(policy.blockSamples, sampleRateHz);
  // At 48 kHz a block of 240 samples (5 ms) gives max(15, 7) = 15 ms; one of 480 (10 ms) gives
  // max(10, 12) = 12 ms.
  policy.leadUs = std::max(kAheadOfTakenUs - blockUs, blockUs + kBatchUs);
  policy.batchSamples = kBatchUs * sampleRateHz / kMicrosPerSecond;
  return policy;
}

Micros clockWaitUs(std::int64_t unplayedSamples, const PacePolicy& policy) {
  const Micros aheadUs = microsAtSample(unplayedSamples, policy.sampleRateHz);
  // With a lead of 15 ms, 46 ms ahead waits 0 and 50 ms ahead waits 35 ms.
  return aheadUs < policy.leadUs + kClockBlockUs ? 0 : aheadUs - policy.leadUs;
}

}  // namespace sfx
