#pragma once
// The nine effect routines. Each plays on the speaker until a key or its end,
// and returns with the speaker silent.

namespace sfx {

// Noise effects
void FryEgg();
void LoNoise();
void WhiteNoise();

// Sweep effects
void Chopper();
void Zombies();
void Whoopie();
void Crash();

// Pattern effects
void Phone();
void Jungle();

}  // namespace sfx
