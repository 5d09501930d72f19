/*
 * Slides an overlapping window along the samples and counts, separately for two tones, the
 * positions where that tone clearly dominates.
 */
#include "ring_windows.h"

#include <algorithm>

#include "spectrum.h"

namespace sfx::e2e {

RingWindows ringWindows(std::span<const std::int16_t> x) {
  constexpr std::size_t kWindow = kRateHz * 8 / 1000, kStep = kRateHz / 1000;
  constexpr double kPresent = 2500.0;  // a full-scale quarter square's fundamental is about 10400
  RingWindows found;
  // Windows of 384 samples advance by 48; input shorter than 384 leaves both counts zero.
  for (std::size_t at = 0; at + kWindow <= x.size(); at += kStep) {
    const auto w = x.subspan(at, kWindow);
    if (sfx::test::rms(w) < 100.0) continue;
    const double high = sfx::test::toneAmplitude(w, 1500.0, kRateHz);
    const double low = sfx::test::toneAmplitude(w, 600.0, kRateHz);
    const double neither = sfx::test::toneAmplitude(w, 1050.0, kRateHz);
    // With high at 6000, low and neither must both be under 1500, so no window counts for both
    // tones.
    if (high > kPresent && high > 4 * std::max(low, neither)) ++found.high;
    if (low > kPresent && low > 4 * std::max(high, neither)) ++found.low;
  }
  return found;
}

}  // namespace sfx::e2e
