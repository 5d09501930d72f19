// Effects whose iterations play a fixed pattern of several tones.
#include "effects/conventions.h"
#include "effects/effects.h"
#include "services/dos/dos.h"

namespace sfx {

void Phone() {
  Reseed();  // draws nothing, but a later low noise continues from this seed
  while (!kbhit()) {
    for (Int i = 1; i < 62; i = i + 1) {
      if (kbhit()) break;
      sound(1500);
      delay(15);
      sound(600);
      delay(10);
      nosound();
      delay(20);
    }
    nosound();
    for (Int i = 1; i < 2500; i = i + 1) {
      if (kbhit()) break;
    }
  }
  nosound();
  getch();
}

void Jungle() {
  Reseed();
  while (!kbhit()) {
    Int i = 30000;
    Int j = 9000;
    Int h = 7500;
    while (h > 4500) {
      if (kbhit()) break;
      const Int k = RandomBelow(6);
      Int g = RandomBelow(200);
      Int f = RandomBelow(300);
      g = g + 100;
      f = f + 100;
      sound(j);
      delay(k);
      sound(i);
      delay(k);
      sound(h);
      delay(k);
      sound(f * 1000);  // keeps its low 16 bits
      j = j - f - 1;
      h = h - g - 1;
      i = i + 1;
    }
  }
  nosound();
  getch();
}

}  // namespace sfx
