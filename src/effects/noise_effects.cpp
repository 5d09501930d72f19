// Rapid random tone changes: the sizzle, the low rumble and the hiss.
#include "effects/conventions.h"
#include "effects/effects.h"
#include "services/dos/dos.h"

namespace sfx {

void FryEgg() {
  Reseed();
  while (!kbhit()) {
    const Int i = RandomBelow(40);
    const Int j = RandomBelow(70);
    sound(i);
    sound(i * 100);
    sound(j);
    sound(j * 100);
  }
  nosound();
  getch();
}

// Carries on the generator's sequence: no reseed.
void LoNoise() {
  while (!kbhit()) {
    for (Int i = 0; i < 1000; i = i + 1) {
      if (kbhit()) break;
      sound(464);
      sound(12464);
      sound(32464);
      delay(RandomBelow(10));
    }
  }
  nosound();
  getch();
}

void WhiteNoise() {
  Reseed();
  while (!kbhit()) {
    for (Int i = 0; i < 1000; i = i + 1) {
      if (kbhit()) break;
      const Int j = RandomBelow(4);
      sound(100);
      delay(j);
      sound(26464);
      delay(RandomBelow(10));
    }
  }
  nosound();
  getch();
}

}  // namespace sfx
