/*
 * Runs the menu until the user leaves. Each turn of main highlights the current row, waits for a
 * key, then moves the bar or plays that row's effect, and Quit ends the process.
 */
#include "menu/menu_loop.h"

#include "effects/effect_table.h"
#include "menu/menu_screen.h"
#include "services/dos/dos.h"
#include "services/pc/key_codes.h"

namespace sfx {

namespace {
constexpr int kEnter = 13, kEsc = kEscCode, kUp = 72, kDown = 80, kQuit = 113;

void Run(Int Y) {
  // The last row is Exit, not an effect, so it is caught before the row becomes a table index.
  if (Y == kLastRow) Quit();
  kEffects[static_cast<std::size_t>(Y - kFirstRow)].routine();
}
}  // namespace

void Quit() {
  textattr(kNormalAttr);
  clrscr();
  exit(0);
}

void main() {
  Int Y = kFirstRow;
  Menu();
  for (;;) {
    HighLight(Y, 1);
    Cursor(0, kHiddenCursorRow);
    switch (getch()) {
      case kEnter:
        Run(Y);
        break;
      case kEsc:
      case kQuit:
        Quit();
      case kUp:
        HighLight(Y, 0);
        Y = Y - 1;
        if (Y < kFirstRow) Y = kLastRow;
        break;
      case kDown:
        HighLight(Y, 0);
        Y = Y + 1;
        if (Y > kLastRow) Y = kFirstRow;
        break;
      default:
        break;
    }
  }
}

}  // namespace sfx
