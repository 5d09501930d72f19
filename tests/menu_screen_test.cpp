// The menu's screen model: box, labels, highlight and cursor requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu_screen.h"
#include "trace_summary.h"

namespace sfx {
namespace {

using testing::Rig;

// Code page 437 line-drawing characters: the horizontal and vertical strokes, then the corners top
// left, top right, bottom left and bottom right.
constexpr std::uint8_t H = 196, V = 179, TL = 218, TR = 191, BL = 192, BR = 217;

// A host that notes where the cursor stood when each standard output byte was written.
class DrawingOrderHost final : public Host {
 public:
  // One byte and the cursor cell at that moment. The defaulted comparison lets a whole drawing be
  // checked with a single EXPECT_EQ on vectors.
  struct Put {
    int column, row;
    std::uint8_t byte;
    friend bool operator==(const Put&, const Put&) = default;
  };
  bool keyWaiting(Micros) override { return false; }
  // Drawing needs no keys, so an attempt to read one ends the run instead of waiting.
  TakenKey takeKey(Micros) override { throw ScriptEnded{}; }
  std::int32_t secondsSince1970() override { return 0; }
  // Remembers the cursor from the latest screen change, because writeStandardOutput is given only
  // the byte and not its position.
  void screenChanged(const TextScreen& screen) override {
    column_ = screen.cursorColumn();
    row_ = screen.cursorRow();
  }
  // Reporting redirected output is what makes the machine hand the bytes to writeStandardOutput,
  // where they can be recorded.
  bool standardOutputIsScreen() const override { return false; }
  void writeStandardOutput(std::uint8_t byte) override { puts.push_back({column_, row_, byte}); }

  std::vector<Put> puts;

 private:
  int column_ = 0, row_ = 0;
};

// The expected sequence: top and bottom edge alternate column by column, then left and right side
// row by row, then the four corners. From 33,4 to 47,15 that is 26 + 20 + 4 = 50 entries. Where a
// side has no inside its loop does not run.
std::vector<DrawingOrderHost::Put> boxOrder(int x, int y, int xx, int yy) {
  std::vector<DrawingOrderHost::Put> order;
  for (int i = x + 1; i <= xx - 1; ++i) {
    order.push_back({i, y, H});
    order.push_back({i, yy, H});
  }
  for (int i = y + 1; i <= yy - 1; ++i) {
    order.push_back({x, i, V});
    order.push_back({xx, i, V});
  }
  order.insert(order.end(), {{x, y, TL}, {xx, y, TR}, {x, yy, BL}, {xx, yy, BR}});
  return order;
}

TEST(Boxx, EachCharacterFollowsItsOwnCursorRequestInDrawingOrder) {
  struct Case {
    int x, y, xx, yy;
  };
  // The menu's own box, one with nothing between its corners, one from 0,0 to 79,24, and a single
  // cell that receives all four corners in turn.
  for (const Case c : {Case{33, 4, 47, 15}, Case{10, 3, 11, 4}, Case{0, 0, 79, 24}, Case{5, 5, 5, 5}}) {
    DrawingOrderHost host;
    Machine machine(host);
    BackendScope scope(machine);
    Boxx(static_cast<Int>(c.x), static_cast<Int>(c.y), static_cast<Int>(c.xx), static_cast<Int>(c.yy));
    EXPECT_EQ(host.puts, boxOrder(c.x, c.y, c.xx, c.yy)) << c.x << "," << c.y << " " << c.xx << "," << c.yy;
  }
}

TEST(Boxx, CornersOnlyWhenSidesHaveNoInside) {
  Rig rig;
  BackendScope scope(rig.machine);
  Boxx(10, 3, 11, 4);
  const TextScreen& screen = rig.machine.screen();
  EXPECT_EQ(screen.at(10, 3).ch, TL);
  EXPECT_EQ(screen.at(11, 3).ch, TR);
  EXPECT_EQ(screen.at(10, 4).ch, BL);
  EXPECT_EQ(screen.at(11, 4).ch, BR);
  // Counts every cell that is not blank, so a stray edge character anywhere would push the total
  // above the four corners.
  int drawn = 0;
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column) drawn += screen.at(column, row).ch != ' ';
  EXPECT_EQ(drawn, 4);
}

// The whole screen after Menu and the first cycle's highlight.
std::vector<std::vector<Cell>> expectedMenuScreen(Attribute startup, bool withBox) {
  // Starts from a blank screen in the start-up attribute; the box then changes only characters,
  // because box output keeps the attribute already in the cell.
  std::vector<std::vector<Cell>> cells(kScreenRows, std::vector<Cell>(kScreenColumns, Cell{' ', startup}));
  if (withBox) {
    for (int column = 34; column <= 46; ++column) cells[4][column].ch = cells[15][column].ch = H;
    for (int row = 5; row <= 14; ++row) cells[row][33].ch = cells[row][47].ch = V;
    cells[4][33].ch = TL;
    cells[4][47].ch = TR;
    cells[15][33].ch = BL;
    cells[15][47].ch = BR;
  }
  // Each label fills columns 34 to 46 with exactly 13 characters. Only row 5, the first selection,
  // has an explicit attribute; the other labels keep the start-up one.
  for (int row = 5; row <= 14; ++row) {
    const std::string label = SndMnu[static_cast<std::size_t>(row - 5)];
    for (int n = 0; n < 13; ++n)
      cells[row][34 + n] = Cell{static_cast<std::uint8_t>(label[n]), row == 5 ? Attribute{0x70, false} : startup};
  }
  return cells;
}

::testing::AssertionResult screenIs(const TextScreen& screen, const std::vector<std::vector<Cell>>& cells) {
  // Stops at the first cell that differs and names it, instead of reporting each wrong cell.
  // Values are cast to int because a std::uint8_t would print as a character.
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column) {
      const Cell& got = screen.at(column, row);
      const Cell& want = cells[row][column];
      if (!(got == want))
        return ::testing::AssertionFailure()
               << "cell " << column << "," << row << ": got ch " << int(got.ch) << " attr " << int(got.attr.value)
               << (got.attr.startup ? " (startup)" : "") << ", want ch " << int(want.ch) << " attr "
               << int(want.attr.value) << (want.attr.startup ? " (startup)" : "");
    }
  return ::testing::AssertionSuccess();
}

// The order matters: Menu clears the screen and writes the labels, HighLight rewrites one of them
// and leaves the cursor just after its text, and Cursor then moves it off the screen.
void drawFirstScreen() {
  Menu();
  HighLight(5, 1);
  Cursor(0, 26);
}

TEST(Menu, RedirectedOutputGetsTheFiftyBoxBytesAndTheScreenOnlyLabels) {
  for (std::uint8_t startup : {std::uint8_t{0x07}, std::uint8_t{0x1E}}) {
    Rig rig(startup);
    rig.host.setStandardOutputIsScreen(false);
    BackendScope scope(rig.machine);
    drawFirstScreen();
    const std::string expected =
        std::string(26, char(H)) + std::string(20, char(V)) + std::string{char(TL), char(TR), char(BL), char(BR)};
    EXPECT_EQ(rig.host.standardOutput(), expected);
    EXPECT_EQ(rig.host.standardOutput().size(), 50u);
    // The expected screen has no box: redirected bytes do not land in screen cells, while labels
    // are written to the screen either way.
    EXPECT_TRUE(screenIs(rig.machine.screen(), expectedMenuScreen(Attribute{startup, true}, false)));
    EXPECT_TRUE(rig.log.events.empty());  // drawing is free and untraced
  }
}

TEST(Menu, ScreenShowsBoxAndLabelsAtTheirCells) {
  struct Case {
    std::uint8_t startup;
  };
  // 0x00 checks that a start-up value of zero is kept like the others and not replaced by a
  // default.
  for (const Case c : {Case{0x07}, Case{0x1E}, Case{0x00}}) {
    Rig rig(c.startup);
    BackendScope scope(rig.machine);
    drawFirstScreen();
    EXPECT_TRUE(screenIs(rig.machine.screen(), expectedMenuScreen(Attribute{c.startup, true}, true)))
        << "start-up attribute " << int(c.startup);
    EXPECT_EQ(rig.host.standardOutput(), "");
    EXPECT_FALSE(rig.machine.screen().cursorOnScreen());
    EXPECT_EQ(rig.machine.screen().cursorRow(), 26);
    EXPECT_EQ(rig.machine.screen().cursorColumn(), 0);
  }
}

TEST(Menu, ClearsWhatWasOnTheScreenFirst) {
  Rig rig(0x1E);
  BackendScope scope(rig.machine);
  // Leaves text through both output paths, cprintf and putchar, and partly outside the menu's box,
  // so clearing only the box area would not be enough.
  Cursor(0, 0);
  cprintf("leftover text");
  Cursor(70, 20);
  putchar('X');
  drawFirstScreen();
  EXPECT_TRUE(screenIs(rig.machine.screen(), expectedMenuScreen(Attribute{0x1E, true}, true)));
}

TEST(HighLight, ChoosesTheAttributeByItsSecondArgument) {
  Rig rig(0x1E);
  BackendScope scope(rig.machine);
  Menu();
  const TextScreen& screen = rig.machine.screen();
  // Returns the attribute of a label's first cell after checking that the other twelve, columns 35
  // to 46, agree with it.
  auto rowAttr = [&](int row) {
    for (int column = 35; column <= 46; ++column)
      if (!(screen.at(column, row).attr == screen.at(34, row).attr)) ADD_FAILURE() << "mixed attributes in " << row;
    return screen.at(34, row).attr;
  };

  HighLight(7, 1);
  EXPECT_EQ(rowAttr(7), (Attribute{0x70, false}));
  // 34 + 13 = 47: the cursor stops on the box side right after the label, without overwriting it.
  EXPECT_EQ(screen.cursorColumn(), 47);
  EXPECT_EQ(screen.cursorRow(), 7);
  HighLight(8, 2);  // keeps the current attribute, here the highlight
  EXPECT_EQ(rowAttr(8), (Attribute{0x70, false}));
  HighLight(7, 0);
  EXPECT_EQ(rowAttr(7), (Attribute{0x07, false}));
  // A negative argument gives the normal attribute, the same as 0.
  HighLight(9, -1);
  EXPECT_EQ(rowAttr(9), (Attribute{0x07, false}));
  // Sets an attribute that HighLight does not choose itself, to show that 2 takes whatever is
  // current and not the last highlight.
  textattr(0x4F);
  HighLight(10, 2);
  EXPECT_EQ(rowAttr(10), (Attribute{0x4F, false}));
  EXPECT_EQ(screen.currentAttribute(), (Attribute{0x4F, false}));
  HighLight(11, 0);
  EXPECT_EQ(screen.currentAttribute(), (Attribute{0x07, false}));  // nothing restores the previous one

  // The text stays the same 13 characters; untouched rows keep the start-up attribute.
  for (int row = 5; row <= 14; ++row) {
    for (int n = 0; n < 13; ++n)
      EXPECT_EQ(screen.at(34 + n, row).ch, static_cast<std::uint8_t>(SndMnu[static_cast<std::size_t>(row - 5)][n]));
    EXPECT_EQ(screen.at(33, row).attr, (Attribute{0x1E, true}));
    EXPECT_EQ(screen.at(47, row).attr, (Attribute{0x1E, true}));
  }
  // These rows were not passed to HighLight. Rows 7 to 11 were, so they have explicit attributes
  // by now.
  for (int row : {5, 6, 12, 13, 14}) EXPECT_EQ(rowAttr(row), (Attribute{0x1E, true})) << row;
  EXPECT_EQ(screen.at(0, 0).attr, (Attribute{0x1E, true}));
  EXPECT_EQ(screen.at(40, 4).attr, (Attribute{0x1E, true}));
}

TEST(Cursor, UsesTheLowEightBitsAndMovesBothOutputPaths) {
  Rig rig;
  BackendScope scope(rig.machine);
  // 256 + 3 is 259, whose low eight bits are 3; 512 + 7 is 519, which leaves 7.
  Cursor(256 + 3, 512 + 7);
  EXPECT_EQ(rig.machine.screen().cursorColumn(), 3);
  EXPECT_EQ(rig.machine.screen().cursorRow(), 7);
  textattr(0x4F);
  putchar('A');  // keeps the attribute already in the cell
  Cursor(20, 2);
  // Unlike putchar, cprintf writes with the current attribute, so this cell gets the explicit
  // 0x4F.
  cprintf("B");
  EXPECT_EQ(rig.machine.screen().at(3, 7).ch, 'A');
  EXPECT_EQ(rig.machine.screen().at(20, 2).ch, 'B');
  Cursor(0, 26);
  EXPECT_FALSE(rig.machine.screen().cursorOnScreen());
  putchar('C');  // off the screen: lands nowhere
  cprintf("D");
  // Compares the whole screen, so the off-screen 'C' and 'D' would be noticed in any cell. 'A'
  // keeps the start-up attribute, and the cells are indexed by row first, then column.
  EXPECT_TRUE(screenIs(rig.machine.screen(), [&] {
    std::vector<std::vector<Cell>> cells(kScreenRows, std::vector<Cell>(kScreenColumns, Cell{' ', {0x07, true}}));
    cells[7][3].ch = 'A';
    cells[2][20] = Cell{'B', {0x4F, false}};
    return cells;
  }()));
}

}  // namespace
}  // namespace sfx
