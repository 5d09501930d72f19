/*
 * Works out how long a producer of sound may sleep: a policy derived once from rate and period
 * sets the lead to keep queued, and each queue length is then weighed against it.
 */
#include "services/audio_pacer.h"

#include <algorithm>

namespace sfx {

namespace {

constexpr Micros kNominalLeadUs = 20 * kMicrosPerMilli;
constexpr Micros kWakeMarginUs = 4 * kMicrosPerMilli;
constexpr Micros kBatchUs = 5 * kMicrosPerMilli;

Micros durationUs(std::int64_t samples, int sampleRateHz) {
  return samples * kMicrosPerSecond / sampleRateHz;
}

}  // namespace

PacePolicy pacePolicyFor(int sampleRateHz, std::int64_t periodSamples) {
  PacePolicy policy;
  policy.sampleRateHz = sampleRateHz;
  policy.periodSamples = std::max<std::int64_t>(periodSamples, 1);
  const Micros periodUs = durationUs(policy.periodSamples, sampleRateHz);
  // At 48000 Hz, 1024 samples last 21333 us, so the lead is 43666 us instead of the nominal 20000.
  policy.leadUs = std::max(kNominalLeadUs, 2 * periodUs + kMicrosPerMilli);
  policy.marginUs = kWakeMarginUs;
  policy.batchSamples = kBatchUs * sampleRateHz / kMicrosPerSecond;
  return policy;
}

Micros sleepUsFor(std::int64_t queuedSamples, const PacePolicy& policy) {
  if (durationUs(queuedSamples, policy.sampleRateHz) <= policy.leadUs) return 0;
  // A partial period is not counted: 2500 queued samples make 2 blocks of 1024, or 42666 us, and a
  // sleep of 38666.
  const std::int64_t wholeBlocks = queuedSamples / policy.periodSamples;
  const Micros safeUs = durationUs(wholeBlocks * policy.periodSamples, policy.sampleRateHz);
  return std::max<Micros>(safeUs - policy.marginUs, 0);
}

}  // namespace sfx
