// The terminal program as a user meets it: the real binary in a pseudo-terminal,
// every cell of its screen compared with the menu it should show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "pty_session.h"

namespace sfx::e2e {
namespace {

constexpr milliseconds kPatience{10000};  // only ever waited out when something is wrong

constexpr std::array<std::u32string_view, 10> kLabels = {
    U" Fried Egg   ", U" Low noise   ", U" White Noise ", U" Chopper     ", U" Zombies     ",
    U" Whoopie     ", U" Phone       ", U" Crash       ", U" Jungle      ", U" Exit        "};
constexpr int kFirstRow = 5, kLastRow = 14, kLabelCol = 34, kLabelWidth = 13;
constexpr int kBoxLeft = 33, kBoxTop = 4, kBoxRight = 47, kBoxBottom = 15;

constexpr std::string_view kUp = "\x1b[A", kDown = "\x1b[B";        // normal cursor keys
constexpr std::string_view kUpApp = "\x1bOA", kDownApp = "\x1bOB";  // application cursor keys
constexpr std::string_view kEnter = "\r", kEsc = "\x1b", kAltF10 = "\x1b[21;3~";

// What the menu should show: which label is highlighted, which were highlighted
// and left (those are redrawn in 0x07), and whether the box is on the screen.
struct MenuModel {
  int highlighted = kFirstRow;
  std::set<int> left;
  bool box = true;

  void select(int row) {
    if (row == highlighted) return;
    left.insert(highlighted);
    left.erase(row);
    highlighted = row;
  }
};

struct ExpectedCell {
  char32_t ch = U' ';
  std::optional<std::uint8_t> attr;  // nothing: the terminal's default colours (the start-up attribute)
};

ExpectedCell expectedCell(const MenuModel& m, int row, int col) {
  if (row >= kFirstRow && row <= kLastRow && col >= kLabelCol && col < kLabelCol + kLabelWidth) {
    ExpectedCell e{kLabels[static_cast<std::size_t>(row - kFirstRow)][static_cast<std::size_t>(col - kLabelCol)],
                   std::nullopt};
    if (row == m.highlighted) e.attr = 0x70;
    else if (m.left.contains(row)) e.attr = 0x07;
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

// Every cell of the 80x25 screen against the model; the first few differences, described.
std::vector<std::string> differences(const Screen& s, const MenuModel& m) {
  std::vector<std::string> out;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      const ExpectedCell e = expectedCell(m, row, col);
      const Cell& cell = s.cell(row, col);
      const bool charOk = e.ch == U' ' ? cell.blank() : cell.chars == std::u32string(1, e.ch);
      const bool attrOk = e.attr ? pcAttribute(cell) == e.attr : showsDefaultColours(cell);
      if (charOk && attrOk) continue;
      std::ostringstream d;
      d << "row " << row << " col " << col << ": expected '" << toUtf8(std::u32string(1, e.ch)) << "' in "
        << describeAttr(e.attr) << ", shows '" << (cell.chars.empty() ? " " : toUtf8(cell.chars)) << "' in "
        << describeAttr(cell);
      out.push_back(d.str());
      if (out.size() >= 12) return out;
    }
  }
  return out;
}

bool showsMenu(const Screen& s, const MenuModel& m) {
  return s.altScreen && !s.cursorVisible && differences(s, m).empty();
}

// Waits for the menu of the model; on failure says what differs and what the screen showed.
testing::AssertionResult menuShown(PtySession& session, const MenuModel& m) {
  if (session.waitFor([&](const Screen& s) { return showsMenu(s, m); }, kPatience))
    return testing::AssertionSuccess();
  const Screen& s = session.screen();
  auto failure = testing::AssertionFailure();
  failure << "menu with row " << m.highlighted << " highlighted not shown"
          << (s.altScreen ? "" : "; not on the alternate screen") << (s.cursorVisible ? "; cursor visible" : "")
          << (session.running() ? "" : "; the program has ended") << '\n';
  for (const auto& d : differences(s, m)) failure << "  " << d << '\n';
  return failure << session.dump();
}

SessionOptions menuOptions() {
  SessionOptions options;
  options.argv = {SPEAKERFX_BIN};
  return options;
}

std::string named(std::string_view keys) {
  std::string out;
  for (unsigned char c : keys) {
    if (c == 0x1b) out += "ESC ";
    else if (c < 0x20) out += "^" + std::string(1, static_cast<char>(c + '@')) + ' ';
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
  // Rows 5 and 6 were visited: explicit light grey on black, not the terminal's defaults.
  const Screen& s = session.screen();
  for (int row : {5, 6}) {
    const Cell& cell = s.cell(row, kLabelCol + 1);
    EXPECT_FALSE(showsDefaultColours(cell)) << "row " << row;
    EXPECT_EQ(pcAttribute(cell), 0x07) << "row " << row << ": " << describeAttr(cell);
  }
  EXPECT_TRUE(showsDefaultColours(s.cell(8, kLabelCol + 1)));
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
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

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
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(MenuScreen, ResizeRepaintsTheWholeMenu) {
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  session.send(kDown);
  model.select(6);
  ASSERT_TRUE(menuShown(session, model));
  // Smaller than the menu: the terminal here drops what does not fit, so only a
  // repaint by the program brings it all back.
  session.resize(10, 40);
  session.pump(milliseconds(50));  // a chance to draw what fits; nothing below depends on it
  ASSERT_TRUE(session.running()) << session.dump();
  session.resize(25, 80);
  EXPECT_TRUE(menuShown(session, model));
  session.send(kDown);
  model.select(7);
  EXPECT_TRUE(menuShown(session, model));
}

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
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST(MenuScreen, SmallerTerminalShowsWhatFits) {
  // 20 rows by 60 columns still hold the whole box; the rows and columns
  // beyond are simply not there.
  SessionOptions options = menuOptions();
  options.rows = 20;
  options.cols = 60;
  PtySession session(options);
  auto fits = [](const Screen& s, std::vector<std::string>* out) {
    const MenuModel model;
    for (int row = 0; row < 20; ++row)
      for (int col = 0; col < 60; ++col) {
        const ExpectedCell e = expectedCell(model, row, col);
        const Cell& cell = s.cell(row, col);
        const bool ok = (e.ch == U' ' ? cell.blank() : cell.chars == std::u32string(1, e.ch)) &&
                        (e.attr ? pcAttribute(cell) == e.attr : showsDefaultColours(cell));
        if (ok) continue;
        if (out == nullptr) return false;
        out->push_back("row " + std::to_string(row) + " col " + std::to_string(col) + ": '" +
                       (cell.chars.empty() ? " " : toUtf8(cell.chars)) + "' in " + describeAttr(cell));
        if (out->size() >= 8) return false;
      }
    return out == nullptr || out->empty();
  };
  const bool shown = session.waitFor([&](const Screen& s) { return !s.cursorVisible && fits(s, nullptr); }, kPatience);
  std::vector<std::string> wrong;
  fits(session.screen(), &wrong);
  EXPECT_TRUE(shown) << testing::PrintToString(wrong) << '\n' << session.dump();
  session.resize(25, 80);
  EXPECT_TRUE(menuShown(session, MenuModel{}));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MenuStandardOutput, RedirectedToAFileGetsTheBoxBytesAndTheScreenOnlyTheLabels) {
  const auto path = std::filesystem::temp_directory_path() / ("speakerfx-box-" + std::to_string(::getpid()));
  SessionOptions options = menuOptions();
  options.stdoutPath = path.string();
  {
    PtySession session(options);
    MenuModel model;
    model.box = false;
    ASSERT_TRUE(menuShown(session, model));
    session.send(kDown);
    model.select(6);
    ASSERT_TRUE(menuShown(session, model));
    session.send("q");
    EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
  }
  const std::string expected = std::string(26, '\xC4') + std::string(20, '\xB3') + "\xDA\xBF\xC0\xD9";
  EXPECT_EQ(readFile(path), expected);
  std::filesystem::remove(path);
}

TEST(MenuStandardOutput, ClosedShowsTheLabelsWithoutTheBox) {
  SessionOptions options = menuOptions();
  options.closeStdout = true;
  PtySession session(options);
  MenuModel model;
  model.box = false;
  ASSERT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
}

TEST(MenuWithoutTerminal, SaysSoAndExitsWithOne) {
  const DetachedResult r = runDetached({SPEAKERFX_BIN}, {}, kPatience);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "speakerfx: needs a terminal\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace sfx::e2e
