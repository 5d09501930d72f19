// The terminal program as a user meets it: the real binary in a pseudo-terminal,
// every cell of its screen compared with the menu it should show. Small and
// changing windows and standard outputs other than the terminal are in
// hardening_e2e_test.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "menu_model.h"
#include "pty_session.h"
#include "run_process.h"

namespace sfx::e2e {
namespace {

std::string named(std::string_view keys) {
  std::string out;
  for (unsigned char c : keys) {
    if (c == 0x1b) out += "ESC ";
    else if (c < 0x20) out += {'^', static_cast<char>(c + '@'), ' '};  // not "^" + string: GCC 12's false -Wrestrict
    else out += c;
  }
  return out;
}

TEST(MenuScreen, FirstScreenCellByCell) {
  PtySession session(menuOptions());
  // Every cell: the box in the terminal's colours, the bar in 0x70 across the
  // inside, the other labels in the terminal's colours, blanks elsewhere, no cursor.
  ASSERT_TRUE(menuShown(session, MenuModel{}));
  const Screen& s = session.screen();
  EXPECT_EQ(rowText(s, kFirstRow, kBoxLeft, kBoxRight + 1), "│ Fried Egg   │");
  EXPECT_EQ(rowText(s, kBoxTop, kBoxLeft, kBoxRight + 1), "┌─────────────┐");
  EXPECT_TRUE(session.running());
}

TEST(MenuScreen, DownTwiceMovesTheBarAndLeavesVisitedLabelsInNormalColours) {
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  for (int row : {6, 7}) {
    session.send(kDown);
    model.select(row);
    ASSERT_TRUE(menuShown(session, model));
  }
  // Rows 5 and 6 were visited: in the terminal's own colours, like the untouched row 8.
  const Screen& s = session.screen();
  for (int row : {5, 6, 8}) {
    const Cell& cell = s.cell(row, kLabelCol + 1);
    EXPECT_TRUE(showsDefaultColours(cell)) << "row " << row << ": " << describeAttr(cell);
  }
  EXPECT_EQ(rowText(s, 7, kLabelCol, kLabelCol + kLabelWidth), " White Noise ");
}

// A run of keys, each followed by the row that should then be highlighted.
struct Step {
  std::string keys;
  int row;
};

struct MoveCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class MenuMoves : public testing::TestWithParam<MoveCase> {};

TEST_P(MenuMoves, BarFollowsTheKeys) {
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  for (const Step& step : GetParam().steps) {
    session.send(step.keys);
    model.select(step.row);
    ASSERT_TRUE(menuShown(session, model)) << "after keys: " << named(step.keys);
  }
  EXPECT_TRUE(session.running());
}

std::vector<Step> downAllTheWayRound(std::string_view down) {
  std::vector<Step> steps;
  for (int i = 1; i <= 10; ++i) steps.push_back({std::string(down), kFirstRow + i % 10});
  return steps;
}

// Keys that must do nothing are each followed by a Down: one move, and only one, must show.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuMoves,
    testing::Values(
        MoveCase{"UpFromTheTopWrapsToExit", {{std::string(kUp), 14}}},
        MoveCase{"DownFromExitWrapsToTheTop", {{std::string(kUp), 14}, {std::string(kDown), 5}}},
        MoveCase{"DownAllTheWayRound", downAllTheWayRound(kDown)},
        MoveCase{"ApplicationCursorKeysAllTheWayRound", downAllTheWayRound(kDownApp)},
        MoveCase{"ApplicationUpWrapsAndComesBack", {{std::string(kUpApp), 14}, {std::string(kDownApp), 5}}},
        MoveCase{"UpAndDownInTheMiddle",
                 {{std::string(kDown), 6}, {std::string(kDown), 7}, {std::string(kUp), 6}, {std::string(kUp), 5}}},
        MoveCase{"CapitalPMovesDownCapitalHMovesUp", {{"P", 6}, {"P", 7}, {"H", 6}, {"H", 5}, {"H", 14}}},
        MoveCase{"LowerCaseHAndPDoNothing", {{"h" + std::string(kDown), 6}, {"p" + std::string(kDown), 7}}},
        MoveCase{"CapitalQDoesNothing", {{"Q" + std::string(kDown), 6}}},
        MoveCase{"ControlCDoesNothing", {{"\x03" + std::string(kDown), 6}}},
        MoveCase{"OtherKeysDoNothing",
                 {{"x \t" + std::string("\x1b[C\x1b[D") + std::string(kDown), 6}}},
        // Alt+q is its own key (0, 16), and a sequence nobody knows is dropped whole:
        // neither may reach the menu as the Esc or q that would quit it.
        MoveCase{"AltQAndUnknownSequencesDoNothing", {{"\x1bq\x1b[99~\x1b[1;9Z" + std::string(kDown), 6}}}),
    [](const testing::TestParamInfo<MoveCase>& row) { return std::string(row.param.name); });

struct ExitCase {
  const char* name;
  std::vector<Step> before;  // moves made first
  std::string quit;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class MenuExit : public testing::TestWithParam<ExitCase> {};

TEST_P(MenuExit, EndsWithCodeZeroAndTheTerminalAsItWas) {
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  for (const Step& step : GetParam().before) {
    session.send(step.keys);
    model.select(step.row);
    ASSERT_TRUE(menuShown(session, model)) << "after keys: " << named(step.keys);
  }
  session.send(GetParam().quit);
  EXPECT_EQ(session.waitExit(kPatience), 0) << "after keys: " << named(GetParam().quit) << '\n' << session.dump();
  const TerminalModes modes = session.modesNow();
  EXPECT_FALSE(modes.altScreen);
  EXPECT_TRUE(modes.cursorVisible);
  EXPECT_NE(modes.appCursorKeys, true);
  EXPECT_FALSE(modes.appKeypad);
  EXPECT_TRUE(sameTermios(modes.tty, session.termiosAtStart()))
      << "now:    " << describe(modes.tty) << "\nbefore: " << describe(session.termiosAtStart());
  // The user's screen comes back as it was: nothing written there, not a word on standard error.
  const Screen& s = session.screen();
  int written = -1;
  for (int row = s.rows() - 1; row >= 0; --row)
    if (rowText(s, row) != std::string(static_cast<std::size_t>(s.cols()), ' ')) written = row;
  EXPECT_EQ(written, -1) << "the main screen has text in row " << written << '\n' << session.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuExit,
    testing::Values(ExitCase{"LowerCaseQ", {}, "q"}, ExitCase{"Esc", {}, std::string(kEsc)},
                    ExitCase{"AltF10", {}, std::string(kAltF10)},
                    ExitCase{"EscFromAnotherRow", {{std::string(kDown), 6}, {std::string(kDown), 7}}, std::string(kEsc)},
                    ExitCase{"QFromExit", {{std::string(kUp), 14}}, "q"},
                    ExitCase{"EnterOnExit", {{std::string(kUp), 14}}, std::string(kEnter)},
                    ExitCase{"EnterOnExitWithApplicationCursorKeys", {{std::string(kUpApp), 14}}, std::string(kEnter)},
                    ExitCase{"EnterOnExitReachedGoingDown",
                             {{"\x1bOB", 6}, {"\x1bOB", 7}, {"\x1bOB", 8}, {"\x1bOB", 9}, {"\x1bOB", 10},
                              {"\x1bOB", 11}, {"\x1bOB", 12}, {"\x1bOB", 13}, {"\x1bOB", 14}},
                             std::string(kEnter)}),
    [](const testing::TestParamInfo<ExitCase>& row) { return std::string(row.param.name); });

// Other terminal types the program meets: the Linux console, screen and tmux, a
// terminal with neither colours nor an alternate screen (but one that can hide its cursor). Whatever the type, the
// menu shows and the user's screen comes back without it.
class MenuTerminalTypes : public testing::TestWithParam<const char*> {};

TEST_P(MenuTerminalTypes, MenuShowsAndQuitLeavesNothingBehind) {
  SessionOptions options = menuOptions();
  options.env = {std::string("TERM=") + GetParam()};
  PtySession session(options);
  MenuModel model;
  // The start-up attribute only: the first screen looks alike on every type.
  EXPECT_TRUE(session.waitFor(
      [&](const Screen& s) { return !s.cursorVisible && differences(s, model).empty(); }, kPatience))
      << testing::PrintToString(differences(session.screen(), model)) << '\n' << session.dump();
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
  EXPECT_TRUE(session.cursorVisible());
  EXPECT_TRUE(sameTermios(session.modesNow().tty, session.termiosAtStart()));
  const Screen& s = session.screen();
  int written = -1;
  for (int row = s.rows() - 1; row >= 0; --row)
    if (rowText(s, row) != std::string(static_cast<std::size_t>(s.cols()), ' ')) written = row;
  EXPECT_EQ(written, -1) << "the screen has text in row " << written << " after the end\n" << session.dump();
}

INSTANTIATE_TEST_SUITE_P(Types, MenuTerminalTypes, testing::Values("linux", "screen-256color", "tmux-256color", "vt220"),
                         [](const testing::TestParamInfo<const char*>& row) {
                           std::string name = row.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST(MenuWithoutTerminal, SaysSoAndExitsWithOne) {
  const DetachedResult r = runDetached({SPEAKERFX_BIN}, {}, kPatience);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "speakerfx: needs a terminal\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace sfx::e2e
