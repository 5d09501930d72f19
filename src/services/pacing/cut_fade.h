#pragma once
// A key's cut: what the output still holds is not to be heard. Its first
// samples fade out to silence (no click) and the rest becomes silence.
#include <cstdint>
#include <span>

namespace sfx {

// How many samples a cut takes to fade out: 1 ms, 48 at 48 kHz (at least one).
int cutFadeSamples(int sampleRateHz);

// Rewrites `held` (the samples from where the cut begins to the end of what was
// handed on) as the cut: sample i of the first `fadeSamples` becomes
// v * (n - i) / (n + 1), rounded toward zero, and every later one 0.
void fadeOutCut(std::span<std::int16_t> held, int fadeSamples);

}  // namespace sfx
