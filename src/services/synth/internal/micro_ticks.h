#pragma once
// Time inside the synth: micro-ticks, a millionth of a timer tick (1/1193181 µs).
// Every edge of every divisor (halves of d/2 ticks) falls on a whole number of
// them, and so does every whole microsecond, so edges never drift.
#include <cstdint>

#include "services/pc/time_units.h"
#include "services/pc/timer.h"

namespace sfx {

using MicroTicks = std::int64_t;

constexpr MicroTicks kMicroTicksPerTick = 1'000'000;
constexpr MicroTicks kMicroTicksPerUs = kPitClockHzInt;
constexpr MicroTicks kMicroTicksPerSecond = kMicroTicksPerUs * kMicrosPerSecond;

constexpr MicroTicks microTicksAt(Micros us) { return us * kMicroTicksPerUs; }

}  // namespace sfx
