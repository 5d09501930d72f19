#include "services/synth/internal/timer_square_wave.h"

namespace sfx {

void TimerSquareWave::retune(MicroTicks at, std::optional<std::uint32_t> divisor) {
  if (!divisor) {
    divisor_.reset();
  } else if (!divisor_) {
    divisor_ = divisor;
    high_ = true;
    nextEdge_ = at + halfCycle();
  } else if (*divisor != *divisor_) {
    // Keep the level and the share of the current half-cycle still to run.
    // (remaining < 2^35 micro-ticks, divisors < 2^17: the product fits.)
    const MicroTicks remaining = nextEdge_ - at;
    nextEdge_ = at + remaining * static_cast<MicroTicks>(*divisor) / static_cast<MicroTicks>(*divisor_);
    divisor_ = divisor;
  }
}

}  // namespace sfx
