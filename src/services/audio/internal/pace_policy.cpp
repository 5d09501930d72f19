#include "services/audio/internal/pace_policy.h"

#include <algorithm>

namespace sfx {

namespace {

// What the device has taken (up to one block) plus what is queued is how far
// virtual time runs ahead of what has been heard: about 20 ms in all.
constexpr Micros kAheadOfPlayedUs = 20 * kMicrosPerMilli;
constexpr Micros kWakeMarginUs = 4 * kMicrosPerMilli;
constexpr Micros kBatchUs = 2 * kMicrosPerMilli;

Micros durationUs(std::int64_t samples, int sampleRateHz) {
  return samples * kMicrosPerSecond / sampleRateHz;
}

}  // namespace

PacePolicy pacePolicyFor(int sampleRateHz, std::int64_t periodSamples) {
  PacePolicy policy;
  policy.sampleRateHz = sampleRateHz;
  policy.periodSamples = std::max<std::int64_t>(periodSamples, 1);
  const Micros periodUs = durationUs(policy.periodSamples, sampleRateHz);
  // Never less than a block plus a batch, so the next block is always there.
  policy.leadUs = std::max(kAheadOfPlayedUs - periodUs, periodUs + kBatchUs);
  policy.marginUs = kWakeMarginUs;
  policy.batchSamples = kBatchUs * sampleRateHz / kMicrosPerSecond;
  return policy;
}

Micros sleepUsFor(std::int64_t queuedSamples, const PacePolicy& policy) {
  if (durationUs(queuedSamples, policy.sampleRateHz) <= policy.leadUs) return 0;
  const std::int64_t wholeBlocks = queuedSamples / policy.periodSamples;
  const Micros safeUs = durationUs(wholeBlocks * policy.periodSamples, policy.sampleRateHz);
  return std::max<Micros>(safeUs - policy.marginUs, 0);
}

Micros sleepUsUntilPull(std::int64_t queuedSamples, const PacePolicy& policy) {
  const Micros queuedUs = durationUs(queuedSamples, policy.sampleRateHz);
  return queuedUs <= policy.leadUs ? 0 : queuedUs;
}

}  // namespace sfx
