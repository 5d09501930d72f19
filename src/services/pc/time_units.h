#pragma once
// Time in the program is virtual: whole microseconds of the reference machine.
#include <cstdint>

namespace sfx {

using Micros = std::int64_t;

constexpr Micros kMicrosPerMilli = 1000;
constexpr Micros kMicrosPerSecond = 1'000'000;

}  // namespace sfx
