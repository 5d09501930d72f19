#pragma once
// Everything the program shows: the labels, the box and the highlight bar.
#include <array>

#include "effects/conventions.h"
#include "effects/effect_table.h"

namespace sfx {

// Entry i is shown on row kFirstRow + i.
inline constexpr std::array<const char*, 10> SndMnu = {
    kEffects[0].label, kEffects[1].label, kEffects[2].label, kEffects[3].label, kEffects[4].label,
    kEffects[5].label, kEffects[6].label, kEffects[7].label, kEffects[8].label, " Exit        ",
};

// Where the menu stands on the 80x25 screen.
constexpr Int kBoxLeft = 33, kBoxTop = 4, kBoxRight = 47, kBoxBottom = 15;
constexpr Int kLabelColumn = 34;
constexpr Int kFirstRow = 5;  // the first entry's row; the last one's is kLastRow
constexpr Int kLastRow = kFirstRow + static_cast<Int>(SndMnu.size()) - 1;
constexpr Int kHiddenCursorRow = 26;  // below the screen: no cursor shows

constexpr Int kNormalAttr = 0x07;
constexpr Int kHighlightAttr = 0x70;

void Menu();
void HighLight(Int y, Int c);
void Cursor(Int x, Int y);
void Boxx(Int x, Int y, Int xx, Int yy);

}  // namespace sfx
