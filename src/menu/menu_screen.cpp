/*
 * Draws the menu through DOS console calls. Menu clears the screen and lays out the box and
 * labels; HighLight then reprints a single label in another attribute, so moving the bar redraws
 * two rows rather than the screen. Cursor places each piece of text first.
 */
#include "menu/menu_screen.h"

#include "services/dos/dos.h"

namespace sfx {

namespace {
constexpr std::uint8_t kHorizontal = 196, kVertical = 179;
constexpr std::uint8_t kTopLeft = 218, kTopRight = 191, kBottomLeft = 192, kBottomRight = 217;

// The box goes through the standard output stream, one character per cursor request.
void PutAt(Int x, Int y, std::uint8_t ch) {
  Cursor(x, y);
  putchar(ch);
}
}  // namespace

void Menu() {
  clrscr();
  Boxx(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom);
  for (Int i = 0; i <= kLastRow - kFirstRow; i = i + 1) {
    Cursor(kLabelColumn, kFirstRow + i);
    cprintf(SndMnu[static_cast<std::size_t>(i)]);
  }
}

void HighLight(Int y, Int c) {
  if (c == 0) textattr(kNormalAttr);
  if (c == 1) textattr(kHighlightAttr);
  Cursor(kLabelColumn, y);
  cprintf(SndMnu[static_cast<std::size_t>(y - kFirstRow)]);
}

void Cursor(Int x, Int y) {
  REGS r;
  // BIOS interrupt 10h, function 2: set the cursor on page 0, row in DH and column in DL.
  r.h.ah = 2;
  r.h.bh = 0;
  r.h.dh = static_cast<std::uint8_t>(y);
  r.h.dl = static_cast<std::uint8_t>(x);
  int86(0x10, r, r);
}

void Boxx(Int x, Int y, Int xx, Int yy) {
  // The sides stop short of the corners, which get their own characters below.
  for (Int i = x + 1; i <= xx - 1; i = i + 1) {
    PutAt(i, y, kHorizontal);
    PutAt(i, yy, kHorizontal);
  }
  for (Int i = y + 1; i <= yy - 1; i = i + 1) {
    PutAt(x, i, kVertical);
    PutAt(xx, i, kVertical);
  }
  PutAt(x, y, kTopLeft);
  PutAt(xx, y, kTopRight);
  PutAt(x, yy, kBottomLeft);
  PutAt(xx, yy, kBottomRight);
}

}  // namespace sfx
