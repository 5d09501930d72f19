#include "services/pacing/pace_policy.h"

#include <algorithm>

namespace sfx {

namespace {

constexpr Micros kAheadOfTakenUs = 20 * kMicrosPerMilli;
constexpr Micros kBatchUs = 2 * kMicrosPerMilli;

Micros durationUs(std::int64_t samples, int sampleRateHz) { return samples * kMicrosPerSecond / sampleRateHz; }

}  // namespace

PacePolicy pacePolicyFor(int sampleRateHz, std::int64_t blockSamples) {
  PacePolicy policy;
  policy.sampleRateHz = sampleRateHz;
  policy.blockSamples = std::max<std::int64_t>(blockSamples, 1);
  const Micros blockUs = durationUs(policy.blockSamples, sampleRateHz);
  policy.leadUs = std::max(kAheadOfTakenUs - blockUs, blockUs + kBatchUs);
  policy.batchSamples = kBatchUs * sampleRateHz / kMicrosPerSecond;
  return policy;
}

Micros clockWaitUs(std::int64_t unplayedSamples, const PacePolicy& policy) {
  const Micros aheadUs = durationUs(unplayedSamples, policy.sampleRateHz);
  return aheadUs < policy.leadUs + kClockBlockUs ? 0 : aheadUs - policy.leadUs;
}

}  // namespace sfx
