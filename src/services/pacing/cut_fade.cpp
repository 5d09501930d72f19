/*
 * Silences samples in place behind a short linear ramp.
 */
#include "services/pacing/cut_fade.h"

#include <algorithm>

namespace sfx {

int cutFadeSamples(int sampleRateHz) { return std::max(1, sampleRateHz / 1000); }

void fadeOutCut(std::span<std::int16_t> held, int fadeSamples) {
  const int n = std::max(fadeSamples, 1);
  for (std::size_t i = 0; i < held.size(); ++i) {
    // k stops at n, which makes the factor 0 from there on; with n = 48 the first sample is scaled
    // by 48/49.
    const int k = static_cast<int>(std::min<std::size_t>(i, static_cast<std::size_t>(n)));
    held[i] = static_cast<std::int16_t>(held[i] * (n - k) / (n + 1));
  }
}

}  // namespace sfx
