#pragma once
// The residual of a band-limited step: what a Kaiser-windowed-sinc step adds to
// an ideal (instant) step around the moment of the change. Tabulated at many
// fractional positions (phases) so any edge time is served by interpolating
// between two neighbouring phases.
#include <cstddef>
#include <span>
#include <vector>

namespace sfx {

struct BlepDesign {
  double cutoffCyclesPerSample = 0.47;  // the -6 dB point, relative to the sample rate
  int halfTaps = 24;                    // the step settles within this many samples each side
  int phases = 256;                     // fractional positions tabulated per sample
  double kaiserBeta = 10.0;             // ~100 dB stopband
};

class BlepKernel {
 public:
  explicit BlepKernel(const BlepDesign& design = {});

  int halfTaps() const { return halfTaps_; }
  int taps() const { return 2 * halfTaps_; }
  int phases() const { return phases_; }

  // The residual for an edge at fraction `frac` in [0, 1) past a sample i, for
  // the samples i+1-halfTaps .. i+halfTaps, as base + w * slope with w the
  // position between phase p and p+1.
  std::span<const float> base(int phase) const {
    return {base_.data() + static_cast<std::size_t>(phase) * taps(), static_cast<std::size_t>(taps())};
  }
  std::span<const float> slope(int phase) const {
    return {slope_.data() + static_cast<std::size_t>(phase) * taps(), static_cast<std::size_t>(taps())};
  }

 private:
  int halfTaps_;
  int phases_;
  std::vector<float> base_;   // phases x taps
  std::vector<float> slope_;  // phases x taps
};

}  // namespace sfx
