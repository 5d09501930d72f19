// Tones moved in fixed steps between short random waits.
#include "effects/conventions.h"
#include "effects/effects.h"
#include "services/dos/dos.h"

namespace sfx {

void Chopper() {
  Reseed();
  while (!kbhit()) {
    nosound();
    delay(60);
    Int i = 1000;
    Int j = 1050;
    while (j > 50) {
      if (kbhit()) break;
      const Int k = RandomBelow(4);
      sound(j);
      delay(k);
      sound(i * 10);
      i = i + 201;
      j = j - 101;
    }
  }
  nosound();
  getch();
}

void Zombies() {
  Reseed();
  while (!kbhit()) {
    Int i = 1000;
    Int j = 20;
    while (j < 1000) {
      if (kbhit()) break;
      const Int k = RandomBelow(3);
      sound(i);
      delay(k);
      sound(j);
      delay(k);
      i = i - 1;
      j = j + 1;
    }
  }
  nosound();
  getch();
}

// One-shot: a key cuts it short and is left for the menu.
void Whoopie() {
  Reseed();
  Int i = 20;
  Int j = 120;
  while (j < 16000) {
    if (kbhit()) break;
    const Int k = RandomBelow(4);
    sound(j);
    delay(k);
    sound(i);
    i = i + 21;
    j = j + 21;
  }
  i = 15000;
  j = 16000;
  while (j > 120) {
    if (kbhit()) break;
    const Int k = RandomBelow(4);
    sound(j);
    delay(k);
    sound(i);  // negative near the end: heard as its 16 bits unsigned
    i = i - 21;
    j = j - 21;
  }
  sound(120);
  sound(20);
  delay(30);
  nosound();
}

// One-shot: a key cuts it short and is left for the menu.
void Crash() {
  Reseed();
  Int i = 8031;
  Int j = 8000;
  while (j > 1) {
    if (kbhit()) break;
    const Int k = RandomBelow(4);
    sound(i);
    delay(k);
    sound(j);
    i = static_cast<Int>(i - 0.5);  // the half-step, truncated toward zero
    j = j - 2;
    i = i - 1;
    j = j - 1;
  }
  nosound();
}

}  // namespace sfx
