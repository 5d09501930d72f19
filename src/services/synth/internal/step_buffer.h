#pragma once
// Band-limited steps into samples, with two verbs: add a step at a time, and
// read samples no later step can change. Samples come out in units of A (the
// square's level), as the ideal level plus every nearby step's residual.
//
// Time is micro-ticks; a sample's position is found by an exact multiply (no
// division per step), so edges land where the timer puts them for hours on end.
// The level is kept as a whole number and the residuals are local, so nothing
// accumulates rounding error.
#include <cstdint>
#include <span>
#include <vector>

#include "services/synth/internal/blep_kernel.h"
#include "services/synth/internal/micro_ticks.h"

namespace sfx {

class StepBuffer {
 public:
  explicit StepBuffer(int sampleRateHz, KernelPath path = bestKernelPath());

  // A change of the level by `delta` (in A) at `at`, which may not reach a
  // sample already read: at >= the time the last read was final for.
  void addStep(MicroTicks at, int delta);

  // The sample at (or just before) `at`.
  std::int64_t sampleAt(MicroTicks at) const { return positionOf(at).index; }
  // The first sample a step at `at` would change: every sample before it is final
  // once no step may come before `at`.
  std::int64_t firstSampleReachedBy(MicroTicks at) const { return sampleAt(at) + 1 - halfTaps(); }

  // The next out.size() samples; the caller knows they are final.
  void read(std::span<double> out);
  std::int64_t samplesRead() const { return start_ < 0 ? 0 : start_; }

  int halfTaps() const { return kernel_.halfTaps(); }
  KernelPath kernelPath() const { return kernel_.path(); }

 private:
  struct Position {
    std::int64_t index;  // the sample at or before the time
    double frac;         // how far past it, in [0, 1)
  };
  Position positionOf(MicroTicks at) const;
  void take(std::size_t count, double* dst);  // dst null: drop them
  void rebase();

  const BlepKernel& kernel_;  // shared and immutable
  std::int64_t rateNum_;      // sample position = micro-ticks * rateNum_ / unitDen_
  std::uint64_t unitDen_;
  std::uint64_t reciprocal_;  // floor((2^64 - 1) / unitDen_): the quotient by a multiply
  double fracPerRem_;         // 1 / unitDen_
  MicroTicks fastSpan_;       // how far past the origin the 64-bit path reaches
  std::int64_t originSample_ = 0;  // a multiple of rateNum_, so it starts on a whole micro-tick
  MicroTicks originTicks_ = 0;

  std::vector<float> residual_;  // pending samples from start_ on: step residuals
  std::vector<int> steps_;       // the same samples: ideal level changes, in A
  std::int64_t start_;           // the first sample not yet read (negative: before time 0)
  std::size_t used_ = 0;         // samples from start_ that may hold something
  int level_ = 0;                // ideal level before start_
};

}  // namespace sfx
