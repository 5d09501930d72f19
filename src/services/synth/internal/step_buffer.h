#pragma once
// Band-limited steps into samples, with two verbs: add a step at a time, and
// read samples no later step can change. Samples come out in units of A (the
// square's level), as the ideal level plus every nearby step's residual.
//
// Time is micro-ticks; a sample's position is found by an exact multiply (no
// division per step), so edges land where the timer puts them for hours on end.
// The level is kept as a whole number and the residuals are local, so nothing
// accumulates rounding error.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "services/synth/internal/blep_kernel.h"
#include "services/synth/internal/micro_ticks.h"

namespace sfx {

class StepBuffer {
 public:
  explicit StepBuffer(int sampleRateHz, KernelPath path = bestKernelPath());

  // A change of the level by `delta` (in A) at `at`, which may not reach a
  // sample already read: at >= the time the last read was final for.
  void addStep(MicroTicks at, int delta) { addStepAt(positionOf(at), delta); }

  // `count` level changes `spacing` apart from `first` on, by delta, -delta,
  // delta, ...: a steady tone's edges. The same as one addStep each, with the
  // positions found by adding instead of multiplying.
  void addAlternatingSteps(MicroTicks first, MicroTicks spacing, std::int64_t count, int delta) {
    if (count <= 0) return;
    const MicroTicks rel = first - originTicks_;
    const MicroTicks last = rel + spacing * (count - 1);
    if (rel < 0 || last > fastSpan_) {
      for (std::int64_t i = 0; i < count; ++i, first += spacing, delta = -delta) addStep(first, delta);
      return;
    }
    const auto dn = static_cast<std::uint64_t>(spacing) * static_cast<std::uint64_t>(rateNum_);
    const std::uint64_t dq = dn / unitDen_, dr = dn % unitDen_;
    auto [q, r] = quotientOf(static_cast<std::uint64_t>(rel) * static_cast<std::uint64_t>(rateNum_));
    for (std::int64_t i = 0; i < count; ++i, delta = -delta) {
      addStepAt(positionFrom(q, r), delta);
      q += dq;
      r += dr;
      if (r >= unitDen_) {
        r -= unitDen_;
        ++q;
      }
    }
  }

  // The sample at (or just before) `at`.
  std::int64_t sampleAt(MicroTicks at) const;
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
  Position positionOf(MicroTicks at) const {
    const MicroTicks rel = at - originTicks_;
    if (rel < 0 || rel > fastSpan_) return farPositionOf(at);
    const auto [q, r] = quotientOf(static_cast<std::uint64_t>(rel) * static_cast<std::uint64_t>(rateNum_));
    return positionFrom(q, r);
  }
  // n / unitDen_ and its remainder by a multiply: the estimate is at most two short.
  std::pair<std::uint64_t, std::uint64_t> quotientOf(std::uint64_t n) const {
    auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * reciprocal_) >> 64);
    std::uint64_t r = n - q * unitDen_;
    while (r >= unitDen_) {
      r -= unitDen_;
      ++q;
    }
    return {q, r};
  }
  Position positionFrom(std::uint64_t q, std::uint64_t r) const {
    return {originSample_ + static_cast<std::int64_t>(q), static_cast<double>(static_cast<std::int64_t>(r)) * fracPerRem_};
  }
  void addStepAt(Position pos, int delta) {
    const std::int64_t first = pos.index + 1 - kernel_.halfTaps();  // the first sample it reaches
    if (first < start_) stepTooEarly();
    const auto offset = static_cast<std::size_t>(first - start_);
    const auto end = offset + static_cast<std::size_t>(kernel_.taps());
    if (end + BlepKernel::kWindowSlack > size_) grow(end);

    const double scaled = pos.frac * kernel_.phases();
    const int phase = std::min(static_cast<int>(scaled), kernel_.phases() - 1);
    queue_[queued_++] = {offset, phase, static_cast<float>(scaled - phase), static_cast<float>(delta)};
    if (queued_ == kBatch) flush();
    steps_[offset + static_cast<std::size_t>(kernel_.halfTaps())] += delta;
  }
  Position farPositionOf(MicroTicks at) const;  // far from the origin (after a long silence): the slow way
  [[noreturn]] static void stepTooEarly();
  void grow(std::size_t end);
  void take(std::size_t count, double* dst);  // dst null: drop them
  void flush();                               // the queued steps' residuals into the buffer
  void rebase();
  void resize(std::size_t samples);
  float* residual() { return residualStore_.data() + skew_; }

  const BlepKernel& kernel_;  // shared and immutable
  std::int64_t rateNum_;      // sample position = micro-ticks * rateNum_ / unitDen_
  std::uint64_t unitDen_;
  std::uint64_t reciprocal_;  // floor((2^64 - 1) / unitDen_): the quotient by a multiply
  double fracPerRem_;         // 1 / unitDen_
  MicroTicks fastSpan_;       // how far past the origin the 64-bit path reaches
  std::int64_t originSample_ = 0;  // a multiple of rateNum_, so it starts on a whole micro-tick
  MicroTicks originTicks_ = 0;

  std::vector<float> residualStore_;  // pending samples from start_ on (from skew_): step residuals
  std::size_t skew_ = 0;              // where the cache-line aligned part begins
  std::size_t size_ = 0;              // samples held (from start_ on)
  std::vector<int> steps_;            // the same samples: ideal level changes, in A
  std::int64_t start_;                // the first sample not yet read (negative: before time 0)
  std::size_t used_ = 0;              // samples from start_ that may hold something (queued steps aside)
  // Steps are added in batches: the kernel keeps the samples they share in registers.
  static constexpr std::size_t kBatch = 64;
  std::array<KernelStep, kBatch> queue_{};
  std::size_t queued_ = 0;
  int level_ = 0;  // ideal level before start_
};

}  // namespace sfx
