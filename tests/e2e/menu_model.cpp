/*
 * Turns a MenuModel into the character and colours expected in a cell and compares them with what
 * a pseudo-terminal session shows. expectedCell answers for a single cell, differences walks the
 * visible grid with it, showsMenu adds the conditions on the screen as a whole, and menuShown
 * waits for showsMenu, then calls differences again to explain a timeout. The model does not
 * follow the session: a test sends the keys and calls select itself, so the two must be kept in
 * step.
 */
#include "menu_model.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace sfx::e2e {

// A row is in left only while the bar is elsewhere: from 5, select(6) gives {5}, and select(5)
// after that gives {6}. Selecting the current row returns early, or it would be put into left and
// taken out again for nothing.
void MenuModel::select(int row) {
  if (row == highlighted) return;
  left.insert(highlighted);
  left.erase(row);
  highlighted = row;
}

MenuModel labelsOnly() {
  MenuModel m;
  m.box = false;
  return m;
}

ExpectedCell expectedCell(const MenuModel& m, int row, int col) {
  if (row >= kFirstRow && row <= kLastRow && col >= kLabelCol && col < kLabelCol + kLabelWidth) {
    // Row 7, column 35 reads kLabels[2][1], the W of White Noise; the range test above keeps both
    // indexes inside the table.
    ExpectedCell e{kLabels[static_cast<std::size_t>(row - kFirstRow)][static_cast<std::size_t>(col - kLabelCol)],
                   std::nullopt};
    if (row == m.highlighted) e.attr = 0x70;  // 0x07, where the bar was, looks like the start-up attribute
    return e;
  }
  if (!m.box) return {};
  const bool top = row == kBoxTop, bottom = row == kBoxBottom, leftSide = col == kBoxLeft, rightSide = col == kBoxRight;
  const bool insideCols = col > kBoxLeft && col < kBoxRight, insideRows = row > kBoxTop && row < kBoxBottom;
  if (top && leftSide) return {U'┌', std::nullopt};
  if (top && rightSide) return {U'┐', std::nullopt};
  if (bottom && leftSide) return {U'└', std::nullopt};
  if (bottom && rightSide) return {U'┘', std::nullopt};
  if ((top || bottom) && insideCols) return {U'─', std::nullopt};
  if ((leftSide || rightSide) && insideRows) return {U'│', std::nullopt};
  return {};
}

std::string describeAttr(std::optional<std::uint8_t> attr) {
  if (!attr) return "default colours";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", *attr);
  return text;
}

std::string describeAttr(const Cell& cell) {
  if (showsDefaultColours(cell)) return "default colours";
  std::ostringstream out;
  if (auto a = pcAttribute(cell)) out << describeAttr(a) << ' ';
  out << "(fg " << (cell.fgDefault ? std::string("default") : std::to_string(cell.fgIndex)) << ", bg "
      << (cell.bgDefault ? std::string("default") : std::to_string(cell.bgIndex)) << (cell.reverse ? ", reverse" : "")
      << (cell.bold ? ", bold" : "") << ')';
  return out.str();
}

std::vector<std::string> differences(const Screen& s, const MenuModel& m) {
  std::vector<std::string> out;
  for (int row = 0; row < std::min(s.rows(), 25); ++row) {
    for (int col = 0; col < std::min(s.cols(), 80); ++col) {
      const ExpectedCell e = expectedCell(m, row, col);
      const Cell& cell = s.cell(row, col);
      // An expected space accepts whatever the cell counts as blank; other characters must be the
      // cell's whole content, so an extra combining character is a difference.
      const bool charOk = e.ch == U' ' ? cell.blank() : cell.chars == std::u32string(1, e.ch);
      const bool attrOk = e.attr ? pcAttribute(cell) == e.attr : showsDefaultColours(cell);
      if (charOk && attrOk) continue;
      std::ostringstream d;
      d << "row " << row << " col " << col << ": expected '" << toUtf8(std::u32string(1, e.ch)) << "' in "
        << describeAttr(e.attr) << ", shows '" << (cell.chars.empty() ? " " : toUtf8(cell.chars)) << "' in "
        << describeAttr(cell);
      out.push_back(d.str());
      // Twelve lines are enough to read in a failure, and showsMenu only asks whether there are
      // none.
      if (out.size() >= 12) return out;
    }
  }
  return out;
}

bool showsMenu(const Screen& s, const MenuModel& m) {
  return s.altScreen && !s.cursorVisible && differences(s, m).empty();
}

testing::AssertionResult menuShown(PtySession& session, const MenuModel& m, milliseconds timeout) {
  if (session.waitFor([&](const Screen& s) { return showsMenu(s, m); }, timeout)) return testing::AssertionSuccess();
  const Screen& s = session.screen();
  auto failure = testing::AssertionFailure();
  failure << "menu with row " << m.highlighted << " highlighted not shown"
          << (s.altScreen ? "" : "; not on the alternate screen") << (s.cursorVisible ? "; cursor visible" : "")
          << (session.running() ? "" : "; the program has ended") << '\n';
  for (const auto& d : differences(s, m)) failure << "  " << d << '\n';
  return failure << session.dump();
}

std::string downs(int n) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += kDown;
  return keys;
}

}  // namespace sfx::e2e
