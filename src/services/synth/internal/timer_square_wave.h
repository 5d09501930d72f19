#pragma once
// The timer channel that drives the speaker, reduced to what is heard: a square
// wave of +1 and -1 (in units of A) while a divisor is set, 0 while the speaker
// is off. It keeps the phase and reports its level changes to a step sink: a
// steady tone's as steps.addAlternatingSteps(first, spacing, count, delta), any
// other as steps.addStep(atMicroTicks, delta); it knows nothing of samples.
//
// Both halves of a cycle last d/2 ticks, odd divisors included. A real timer
// makes the high half one tick longer for odd d; that adds only a DC offset of
// A/d (which a speaker's coupling blocks) and faint even harmonics, and the
// offset would stand out as a constant level under tones too high to hear.
// Divisor 0 counts as 65536. Retuning keeps the level and the fraction of the
// current half-cycle still to run; a tone from silence starts a fresh cycle on
// its high half.
#include <cstdint>
#include <optional>

#include "services/synth/internal/micro_ticks.h"

namespace sfx {

class TimerSquareWave {
 public:
  // Every level change before `until` (the wave's edges), in order.
  template <class Steps>
  void runUntil(MicroTicks until, Steps& steps) {
    if (!divisor_) return;
    // In locals: the sink's stores could otherwise alias them, and they would be
    // stored and reloaded at every edge.
    const MicroTicks half = halfCycle();
    MicroTicks edge = nextEdge_;
    bool high = high_;
    if (edge < until) {
      const MicroTicks count = (until - edge + half - 1) / half;
      steps.addAlternatingSteps(edge, half, count, high ? -2 : 2);
      edge += count * half;
      if (count % 2 != 0) high = !high;
    }
    nextEdge_ = edge;
    high_ = high;
  }

  // From `at` on (never before an earlier call's time), the divisor 1..65536,
  // or none for silence.
  template <class Steps>
  void setDivisor(MicroTicks at, std::optional<std::uint32_t> divisor, Steps& steps) {
    runUntil(at, steps);
    const int before = level();
    retune(at, divisor);
    if (const int delta = level() - before; delta != 0) steps.addStep(at, delta);
  }

  bool sounding() const { return divisor_.has_value(); }
  int level() const { return divisor_ ? (high_ ? 1 : -1) : 0; }

 private:
  void retune(MicroTicks at, std::optional<std::uint32_t> divisor);
  MicroTicks halfCycle() const { return *divisor_ * (kMicroTicksPerTick / 2); }

  std::optional<std::uint32_t> divisor_;
  bool high_ = false;
  MicroTicks nextEdge_ = 0;
};

}  // namespace sfx
