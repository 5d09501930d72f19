#pragma once
// What every effect shares: its 16-bit integers, seeding from the clock and
// bounded draws from the generator.
#include <cstdint>

namespace sfx {

// Every counter, tone and wait of an effect; arithmetic on it wraps modulo 65536.
using Int = std::int16_t;

// Seeds the generator with the low 16 bits of the clock's seconds.
void Reseed();

// A value from 0 to n - 1 from exactly one draw of the generator.
Int RandomBelow(Int n);

}  // namespace sfx
