// The menu loop driven by scripted keys: moves, quits and effects started from it.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "menu/menu_loop.h"
#include "menu/menu_screen.h"
#include "trace_summary.h"

namespace sfx {
namespace {

using testing::countOf;
using testing::opsOf;
using testing::Rig;
using testing::slice;
using testing::valuesOf;

// Codes of single-code keys. An extended key arrives as two codes instead, a 0 and then its own:
// {0, 80} moves the highlight down and {0, 72} moves it up.
constexpr int kEnter = 13, kEsc = 27;

// Runs the program until it exits (its code) or the script runs out of keys (nullopt).
std::optional<int> runMenu(Rig& rig) {
  // In place before main starts and until it is left by either exception, so that the program's
  // calls reach this rig's machine and its log.
  BackendScope scope(rig.machine);
  try {
    sfx::main();
  } catch (const ProgramExit& e) {
    return e.code;
  } catch (const ScriptEnded&) {
  }
  // Reached once ScriptEnded is caught, and also if main simply returned, so nullopt says no more
  // than that ProgramExit was not thrown.
  return std::nullopt;
}

// All codes of one call become due at the same virtual time, which keeps the two halves of an
// extended key together. The default of 0 makes them available from the start.
void addKeys(Rig& rig, const std::vector<int>& codes, Micros atUs = 0) {
  for (int code : codes) rig.host.addKey(atUs, code);
}

// Keys that move the highlight from the top entry down to the given row.
std::vector<int> downTo(int row) {
  std::vector<int> codes;
  // Entries start at row 5 and each step down costs two codes: downTo(7) is {0, 80, 0, 80}, and
  // downTo(5) is empty.
  for (int y = 5; y < row; ++y) codes.insert(codes.end(), {0, 80});
  return codes;
}

// Column 34 is the first cell of a label, just inside the box side at column 33, and stands for
// the whole label here.
Attribute labelAttribute(const TextScreen& screen, int row) { return screen.at(34, row).attr; }

// Returns a list rather than one row, so that a highlight left behind on an old row, or none at
// all, fails the comparison too.
std::vector<int> highlightedRows(const TextScreen& screen) {
  std::vector<int> rows;
  for (int row = 5; row <= 14; ++row)
    if (labelAttribute(screen, row) == Attribute{0x70, false}) rows.push_back(row);
  return rows;
}

// Checks the screen of a menu waiting for a key. leftRows are the rows the highlight has been on
// and moved away from; the selected row is skipped in the loop, since the highlight check already
// covers it.
void expectWaitingScreen(const Rig& rig, int selectedRow, const std::vector<int>& leftRows, std::uint8_t startup) {
  const TextScreen& screen = rig.machine.screen();
  EXPECT_EQ(highlightedRows(screen), std::vector<int>{selectedRow});
  for (int row = 5; row <= 14; ++row) {
    if (row == selectedRow) continue;
    const bool left = std::find(leftRows.begin(), leftRows.end(), row) != leftRows.end();
    // A row the highlight left was rewritten with an explicit 0x07, while an unvisited one still
    // has the start-up attribute. The flag keeps the two apart even when the start-up value is
    // 0x07 as well.
    const Attribute expected = left ? Attribute{0x07, false} : Attribute{startup, true};
    EXPECT_EQ(labelAttribute(screen, row), expected) << "row " << row;
  }
  EXPECT_EQ(screen.at(33, 4), (Cell{218, {startup, true}}));
  EXPECT_EQ(screen.at(47, 15), (Cell{217, {startup, true}}));
  // The box side next to the selected label keeps its attribute, so the highlight covers the label
  // only.
  EXPECT_EQ(screen.at(33, selectedRow), (Cell{179, {startup, true}}));
  EXPECT_EQ(screen.at(0, 0), (Cell{' ', {startup, true}}));
  EXPECT_EQ(screen.cursorColumn(), 0);
  // The menu parks the cursor on row 26, below the last screen row, while it waits.
  EXPECT_EQ(screen.cursorRow(), 26);
  EXPECT_FALSE(screen.cursorOnScreen());
}

// One key script and the screen it leaves. A row that was left and then selected again does not
// belong in leftRows: ten downs end on row 5, so only 6 to 14 are listed.
struct MoveCase {
  std::string name;
  std::vector<int> keys;
  int selectedRow;
  std::vector<int> leftRows;  // labels rewritten in the normal attribute
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class MenuMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MenuMoves, HighlightEndsOnTheExpectedRow) {
  // With 0x07 only the start-up flag separates untouched cells from rewritten ones; with 0x1E the
  // value differs as well.
  for (std::uint8_t startup : {std::uint8_t{0x07}, std::uint8_t{0x1E}}) {
    Rig rig(startup);
    addKeys(rig, GetParam().keys);
    EXPECT_EQ(runMenu(rig), std::nullopt);
    expectWaitingScreen(rig, GetParam().selectedRow, GetParam().leftRows, startup);
    // Nothing but key reads: no effect ran.
    EXPECT_EQ(opsOf(rig.log.events), std::vector<Op>(GetParam().keys.size(), Op::Getch));
  }
}

// 'H' is 72 and 'P' is 80, the same numbers as the second codes of the up and down arrows, so they
// move the highlight without a leading 0; lower-case letters have other codes. For {'P', 'P', 'H'}
// the highlight goes 5, 6, 7, 6, which leaves 5 and 7 in the normal attribute.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuMoves,
    ::testing::Values(MoveCase{"FirstScreen", {}, 5, {}},
                      MoveCase{"DownTwice", {0, 80, 0, 80}, 7, {5, 6}},
                      MoveCase{"UpFromTopWraps", {0, 72}, 14, {5}},
                      MoveCase{"DownFromBottomWraps", {0, 72, 0, 80}, 5, {14}},
                      MoveCase{"TenDownsComeRound", {0, 80, 0, 80, 0, 80, 0, 80, 0, 80, 0, 80, 0, 80, 0, 80, 0, 80, 0, 80},
                               5, {6, 7, 8, 9, 10, 11, 12, 13, 14}},
                      MoveCase{"CapitalHIsUp", {'H'}, 14, {5}},
                      MoveCase{"CapitalPIsDown", {'P', 'P', 'H'}, 6, {5, 7}},
                      MoveCase{"OtherCodesDoNothing", {'h', 'p', 'Q', 3, 0, 75, 0, 77, ' ', 9, 255, 0}, 5, {}},
                      MoveCase{"ExtendedZeroAloneDoesNothing", {0, 0, 0}, 5, {}}),
    [](const auto& row) { return row.param.name; });

class MenuQuits : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(MenuQuits, EndsWithExitZeroOnAClearedNormalScreen) {
  // A start-up attribute other than 0x07 shows that the final clear really used the normal
  // attribute and did not keep the old one.
  Rig rig(0x1E);
  addKeys(rig, GetParam());
  addKeys(rig, {kEnter});  // never read
  EXPECT_EQ(runMenu(rig), std::optional<int>(0));
  const TextScreen& screen = rig.machine.screen();
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column)
      ASSERT_EQ(screen.at(column, row), (Cell{' ', {0x07, false}})) << column << "," << row;
  EXPECT_EQ(screen.cursorColumn(), 0);
  EXPECT_EQ(screen.cursorRow(), 0);
  // The extra Enter is still queued, so the program stopped reading at the key that quit.
  EXPECT_EQ(rig.host.keysLeft(), 1u);
  EXPECT_EQ(opsOf(rig.log.events), std::vector<Op>(GetParam().size(), Op::Getch));  // no effect ran
}

// Besides q and Esc, Enter on the last entry quits: {0, 72, kEnter} wraps from row 5 up to row 14
// first. In {0, 113} the second code is that of 'q', and in the last script 'Q' is ignored and 'H'
// only moves.
INSTANTIATE_TEST_SUITE_P(Keys, MenuQuits,
                         ::testing::Values(std::vector<int>{'q'}, std::vector<int>{kEsc}, std::vector<int>{0, 113},
                                           std::vector<int>{0, 72, kEnter}, std::vector<int>{0, 80, kEsc},
                                           std::vector<int>{'Q', 'H', 'q'}));

TEST(MenuQuit, RedirectedBoxBytesAreAllThatReachStandardOutput) {
  Rig rig;
  // With output redirected the box bytes go to the host, while labels, highlight moves and the
  // closing clear add nothing. The box is 2 x 13 edge characters, 2 x 10 side characters and 4
  // corners, 50 bytes.
  rig.host.setStandardOutputIsScreen(false);
  addKeys(rig, {0, 80, 'q'});
  EXPECT_EQ(runMenu(rig), std::optional<int>(0));
  // Code page 437 in the order the box is drawn: both edges of each inside
  // column (top, bottom), both sides of each inside row (left, right), then the
  // corners top left, top right, bottom left, bottom right.
  const std::string expected = std::string(26, '\xC4') + std::string(20, '\xB3') + "\xDA\xBF\xC0\xD9";
  EXPECT_EQ(rig.host.standardOutput(), expected);
}

// ---------------------------------------------------------------------------
// Effects started from the menu

TEST(MenuEffects, ArrowThatStopsALoopingEffectMovesTheHighlight) {
  Rig rig;
  addKeys(rig, {kEnter});
  // The looping effect takes one code, the 0, and leaves the 80 queued. The menu reads that 80 by
  // itself as a move down, so the highlight still goes from row 5 to 6.
  addKeys(rig, {0, 80}, 1 * kMicrosPerSecond);
  EXPECT_EQ(runMenu(rig), std::nullopt);
  const auto& trace = rig.log.events;
  EXPECT_EQ(valuesOf(trace, Op::Getch), (std::vector<std::int64_t>{kEnter, 0, 80}));
  // The effect consumed the 0 right after silencing the speaker.
  const auto ops = opsOf(trace);
  EXPECT_EQ(std::vector<Op>(ops.end() - 4, ops.end()), (std::vector<Op>{Op::Kbhit, Op::Nosound, Op::Getch, Op::Getch}));
  EXPECT_GT(countOf(trace, Op::Sound), 0u);
  expectWaitingScreen(rig, 6, {5}, 0x07);
}

TEST(MenuEffects, SingleCodeKeyOnlyStopsALoopingEffect) {
  // Each of these keys would do something in the menu, but the effect swallows its only code: Esc
  // and q do not quit, and Enter does not start the effect again, hence the single Srand below.
  for (int key : {kEsc, int{'q'}, kEnter}) {
    Rig rig;
    addKeys(rig, downTo(11));
    addKeys(rig, {kEnter});  // Phone
    addKeys(rig, {key}, 4 * kMicrosPerSecond);
    EXPECT_EQ(runMenu(rig), std::nullopt) << key;
    EXPECT_EQ(rig.host.keysLeft(), 0u);
    EXPECT_EQ(countOf(rig.log.events, Op::Srand), 1u);
    EXPECT_EQ(valuesOf(rig.log.events, Op::Sound).front(), 1500);
    expectWaitingScreen(rig, 11, {5, 6, 7, 8, 9, 10}, 0x07);
  }
}

TEST(MenuEffects, QuitKeyDuringAOneShotEffectEndsTheProgram) {
  for (int key : {int{'q'}, kEsc}) {
    Rig rig;
    addKeys(rig, downTo(10));
    addKeys(rig, {kEnter});  // Whoopie
    // Due 0.3 s into the run. A one-shot effect polls with Kbhit but leaves the key unread, so the
    // menu gets it afterwards and quits.
    addKeys(rig, {key}, 300'000);
    EXPECT_EQ(runMenu(rig), std::optional<int>(0)) << key;
    const auto& trace = rig.log.events;
    // The closing still played, then the menu read the key.
    const auto tail = slice(trace, trace.size() - 7, trace.size());
    EXPECT_EQ(opsOf(tail), (std::vector<Op>{Op::Kbhit, Op::Kbhit, Op::Sound, Op::Sound, Op::Delay, Op::Nosound, Op::Getch}));
    EXPECT_EQ(tail.back().value, key);
    EXPECT_LT(countOf(trace, Op::Rand), 757u);
  }
}

TEST(MenuEffects, EnterDuringAOneShotEffectPlaysItAgain) {
  Rig rig;
  // Only the low 16 bits reach Srand: 0x10002 becomes 2.
  rig.host.setSeconds(0x10002);
  addKeys(rig, downTo(12));
  addKeys(rig, {kEnter});  // Crash
  addKeys(rig, {kEnter}, 1 * kMicrosPerSecond);
  EXPECT_EQ(runMenu(rig), std::nullopt);
  const auto& trace = rig.log.events;
  EXPECT_EQ(valuesOf(trace, Op::Srand), (std::vector<std::int64_t>{2, 2}));  // a second Reseed
  EXPECT_EQ(valuesOf(trace, Op::Getch).back(), kEnter);
  // The second run plays to its end undisturbed.
  std::size_t secondStart = 0;
  // Keeps the last Time event, which is where the second run begins, because each run reads the
  // clock to reseed.
  for (std::size_t n = 0; n < trace.size(); ++n)
    if (trace[n].op == Op::Time) secondStart = n;
  const auto second = slice(trace, secondStart, trace.size());
  EXPECT_EQ(countOf(second, Op::Rand), 2667u);
  EXPECT_EQ(second.back().op, Op::Nosound);
  EXPECT_EQ(trace[secondStart - 1].op, Op::Getch);
  EXPECT_EQ(trace[secondStart - 2].op, Op::Nosound);
  // Read backwards from the second run: the menu's Getch, the first run's Nosound, and the Kbhit
  // that saw the key. The time is copied from the event itself, so only the operation and value
  // are compared.
  EXPECT_EQ(trace[secondStart - 3], (TraceEvent{trace[secondStart - 3].atUs, Op::Kbhit, 1}));
  expectWaitingScreen(rig, 12, {5, 6, 7, 8, 9, 10, 11}, 0x07);
}

TEST(MenuEffects, ArrowDuringAOneShotEffectMovesAfterItEnds) {
  Rig rig;
  addKeys(rig, downTo(12));
  addKeys(rig, {kEnter});  // Crash
  // Both codes stay queued during a one-shot effect, so the menu reads the whole arrow and moves
  // from row 12 up to 11.
  addKeys(rig, {0, 72}, 1 * kMicrosPerSecond);
  EXPECT_EQ(runMenu(rig), std::nullopt);
  const auto getches = valuesOf(rig.log.events, Op::Getch);
  EXPECT_EQ(std::vector<std::int64_t>(getches.end() - 3, getches.end()), (std::vector<std::int64_t>{kEnter, 0, 72}));
  EXPECT_EQ(countOf(rig.log.events, Op::Srand), 1u);
  expectWaitingScreen(rig, 11, {5, 6, 7, 8, 9, 10, 12}, 0x07);
}

TEST(MenuEffects, EveryRowRunsItsOwnEffect) {
  // Row 14 is left out because Enter there quits instead of running an effect.
  for (int row = 5; row <= 13; ++row) {
    Rig rig;
    rig.host.setSeconds(7);
    addKeys(rig, downTo(row));
    addKeys(rig, {kEnter});
    addKeys(rig, {'x'}, 3 * kMicrosPerSecond);  // stops a looping effect; the menu ignores it
    EXPECT_EQ(runMenu(rig), std::nullopt) << row;
    // The same effect run on its own makes the same calls at the same times.
    Rig alone;
    alone.host.setSeconds(7);
    alone.host.addKey(3 * kMicrosPerSecond, 'x');
    {
      BackendScope scope(alone.machine);
      // Row 5 is entry 0 and row 13 is entry 8.
      kEffects[static_cast<std::size_t>(row - 5)].routine();
    }
    const auto& menuTrace = rig.log.events;
    // The menu's own reads come first in its trace: for row 7, four arrow codes and the Enter make
    // 5. All are due at time 0, so the effect starts at the same virtual time as it does alone.
    const std::size_t menuReads = downTo(row).size() + 1;
    // The menu's trace may be longer, since an 'x' that a one-shot effect left unread is then read
    // by the menu. The assertion also keeps the slice below within the trace.
    ASSERT_GE(menuTrace.size(), menuReads + alone.log.events.size()) << row;
    EXPECT_EQ(slice(menuTrace, menuReads, menuReads + alone.log.events.size()), alone.log.events) << "row " << row;
  }
}

}  // namespace
}  // namespace sfx
