/*
 * Keeps the grid of cells, the cursor and the current attribute. Writing goes through the cursor,
 * which may stand off the screen; characters put there are dropped. Each change to cells or cursor
 * raises the version, while setting the attribute does not, as it alters nothing shown yet.
 */
#include "services/pc/text_screen.h"

namespace sfx {

TextScreen::TextScreen(std::uint8_t startupAttr) : current_{startupAttr, true} {
  for (auto& row : cells_) row.fill(Cell{' ', current_});
}

void TextScreen::clear() {
  for (auto& row : cells_) row.fill(Cell{' ', current_});
  cursorColumn_ = 0;
  cursorRow_ = 0;
  ++version_;
}

// The startup mark is lost even if attr equals the startup value.
void TextScreen::setAttribute(std::uint8_t attr) { current_ = Attribute{attr, false}; }

bool TextScreen::cursorOnScreen() const {
  return cursorColumn_ >= 0 && cursorColumn_ < kScreenColumns && cursorRow_ >= 0 &&
         cursorRow_ < kScreenRows;
}

void TextScreen::advanceCursor() {
  // There is no scrolling: after the last cell the cursor goes to row 25, off the screen, and
  // stays on that row until it is set or the screen cleared.
  if (++cursorColumn_ >= kScreenColumns && cursorRow_ < kScreenRows) {
    cursorColumn_ = 0;
    ++cursorRow_;
  }
}

void TextScreen::write(std::string_view text) {
  for (char c : text) {
    if (cursorOnScreen()) cells_[cursorRow_][cursorColumn_] = Cell{static_cast<std::uint8_t>(c), current_};
    advanceCursor();
  }
  ++version_;
}

void TextScreen::putKeepingAttribute(std::uint8_t ch) {
  if (cursorOnScreen()) cells_[cursorRow_][cursorColumn_].ch = ch;
  advanceCursor();
  ++version_;
}

void TextScreen::setCursor(int column, int row) {
  cursorColumn_ = column;
  cursorRow_ = row;
  ++version_;
}

}  // namespace sfx
