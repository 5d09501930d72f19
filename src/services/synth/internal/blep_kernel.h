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
  double cutoffCyclesPerSample;    // the -6 dB point, relative to the sample rate
  int halfTaps;                    // the step settles within this many samples each side
  int phases;                      // fractional positions tabulated per sample
  double kaiserBeta;               // the window's shape: the depth of the stop band
  double stopBandCyclesPerSample;  // where the stop band begins, relative to the rate
};

// The one step every synth uses; the figures other code and comments rely on.
// Relative to the rate it is flat to ~0.40 and from ~0.55 on ~100 dB down
// (Kaiser beta 10), so whatever folds back into the band below 0.42 is buried.
inline constexpr BlepDesign kStepDesign{
    .cutoffCyclesPerSample = 0.47,
    .halfTaps = 24,
    .phases = 256,
    .kaiserBeta = 10.0,
    .stopBandCyclesPerSample = 0.55,
};

// How a residual is added: four lanes (SSE2, the x86-64 baseline) or eight
// (AVX, where the processor has it). Both give the same bits.
enum class KernelPath { Portable, Wide };

// One step to add: where its window begins in the buffer, its phase and the
// position w between that phase and the next, its size in A.
struct KernelStep {
  std::size_t offset;
  int phase;
  float w;
  float amount;
};
KernelPath bestKernelPath();

class BlepKernel {
 public:
  explicit BlepKernel(const BlepDesign& design, KernelPath path = bestKernelPath());

  int halfTaps() const { return halfTaps_; }
  int taps() const { return 2 * halfTaps_; }
  int phases() const { return phases_; }
  KernelPath path() const { return path_; }

  // The residual for an edge at fraction `frac` in [0, 1) past a sample i, for
  // the samples i+1-halfTaps .. i+halfTaps, as base + w * slope with w the
  // position between phase p and p+1.
  std::span<const float> base(int phase) const { return {block(phase) + kRowPad, static_cast<std::size_t>(taps())}; }
  std::span<const float> slope(int phase) const {
    return {block(phase) + rowFloats() + kRowPad, static_cast<std::size_t>(taps())};
  }

  // For each step in order, buffer[offset .. offset+taps) += amount * (base +
  // w * slope) of its phase; offsets do not decrease. Writes +0 to up to
  // kWindowSlack floats either side, which must exist.
  void add(float* buffer, std::span<const KernelStep> steps) const {
    if (!steps.empty())
      add_(buffer, steps, table_.data() + kRowPad, table_.data() + rowFloats() + kRowPad, 2 * rowFloats(), taps());
  }
  static constexpr std::size_t kWindowSlack = 16;

 private:
  using AddFn = void (*)(float* buffer, std::span<const KernelStep> steps, const float* base, const float* slope,
                         std::size_t phaseStride, int taps);
  static constexpr std::size_t kRowPad = 8;  // zeros before and after each row
  std::size_t rowFloats() const { return static_cast<std::size_t>(taps()) + 2 * kRowPad; }
  const float* block(int phase) const { return table_.data() + static_cast<std::size_t>(phase) * 2 * rowFloats(); }

  int halfTaps_;
  int phases_;
  KernelPath path_;
  AddFn add_;
  // For each phase, side by side so they share cache lines: the base row and the
  // slope row, each as padding, taps, padding.
  std::vector<float> table_;
};

}  // namespace sfx
