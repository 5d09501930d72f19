// The menu on the terminal types people have: each either shows the menu with
// the bar where it belongs and the cursor out of the way, or is refused in one
// line before anything is drawn. Types missing what matters are made with tic.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "menu_model.h"
#include "pty_session.h"
#include "run_process.h"

namespace sfx::e2e {
namespace {

enum class Expect {
  Menu,               // drawn, the cursor hidden
  MenuCursorParked,   // drawn; the type cannot hide the cursor, so it sits off the box
  RefusedNoCursorAddressing,
  RefusedUnknown,
};

struct TypeCase {
  const char* name;
  const char* term;
  const char* terminfoSource;  // compiled into a private TERMINFO folder, or nullptr
  Expect expect;
  int rows = 25, cols = 80;  // the window
};

void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

// A folder of compiled terminal descriptions, removed afterwards.
class PrivateTerminfo {
 public:
  explicit PrivateTerminfo(const std::string& source) {
    std::string pattern = (std::filesystem::temp_directory_path() / "speakerfx-terminfo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const auto file = dir_ / "entry.src";
    std::ofstream(file) << source;
    compile_ = runDetached({"/usr/bin/tic", "-x", "-o", dir_.string(), file.string()}, {}, kPatience);
  }
  ~PrivateTerminfo() { std::filesystem::remove_all(dir_); }
  PrivateTerminfo(const PrivateTerminfo&) = delete;
  PrivateTerminfo& operator=(const PrivateTerminfo&) = delete;

  bool compiled() const { return compile_.status == 0; }
  const std::string& errors() const { return compile_.err; }
  std::string dir() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
  DetachedResult compile_;
};

bool offTheBox(int row, int col) {
  return row < kBoxTop || row > kBoxBottom || col < kBoxLeft || col > kBoxRight;
}

// The menu's cells as the model has them; the alternate screen and the cursor
// are the type's business and checked apart.
bool menuCellsShown(PtySession& session, const MenuModel& model) {
  return session.waitFor([&](const Screen& s) { return differences(s, model).empty(); }, kPatience);
}

class TerminalTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(TerminalTypes, ShowTheMenuOrAreRefusedInOneLine) {
  const TypeCase& c = GetParam();
  std::optional<PrivateTerminfo> terminfo;
  std::vector<std::string> env = {std::string("TERM=") + c.term};
  if (c.terminfoSource != nullptr) {
    terminfo.emplace(c.terminfoSource);
    ASSERT_TRUE(terminfo->compiled()) << terminfo->errors();
    env.push_back("TERMINFO=" + terminfo->dir());
  }
  SessionOptions options = menuOptions(env);
  options.rows = c.rows;
  options.cols = c.cols;
  PtySession session(options);

  if (c.expect == Expect::RefusedNoCursorAddressing || c.expect == Expect::RefusedUnknown) {
    EXPECT_EQ(session.waitExit(kPatience), 1);
    // Not a byte before the line: no alternate screen, no clearing, no modes.
    const std::string type = c.term;
    EXPECT_EQ(session.transcript(), c.expect == Expect::RefusedUnknown
                                        ? "speakerfx: unknown terminal type '" + type + "' (set TERM)\r\n"
                                        : "speakerfx: terminal '" + type + "' cannot place the cursor (set TERM)\r\n");
    return;
  }

  MenuModel model;
  for (int row : {kFirstRow, 6, 7}) {
    if (row != kFirstRow) session.send(kDown);
    model.select(row);
    ASSERT_TRUE(menuCellsShown(session, model)) << "row " << row << '\n' << session.dump();
    session.pump(milliseconds(50));  // the cursor's last move comes with the frame; let it all in
    const Screen& s = session.screen();
    if (c.expect == Expect::Menu) {
      EXPECT_FALSE(s.cursorVisible) << session.dump();
    } else {
      EXPECT_TRUE(offTheBox(s.cursorRow, s.cursorCol) && s.cell(s.cursorRow, s.cursorCol).blank())
          << "cursor at " << s.cursorRow << ',' << s.cursorCol << '\n'
          << session.dump();
    }
  }
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
  EXPECT_TRUE(session.cursorVisible());
}

constexpr const char* kNoCup =
    "sfx-nocup|a terminal that cannot place the cursor,\n"
    "\tam, cols#80, lines#25,\n"
    "\tbel=^G, clear=\\E[H\\E[2J, cr=\\r, cud1=\\n, ind=\\n,\n";
constexpr const char* kNoCivis =
    "sfx-nocivis|xterm that cannot hide the cursor,\n"
    "\tcivis@, use=xterm-256color,\n";

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalTypes,
    testing::Values(TypeCase{"Xterm", "xterm", nullptr, Expect::Menu},
                    TypeCase{"Xterm256", "xterm-256color", nullptr, Expect::Menu},
                    TypeCase{"LinuxConsole", "linux", nullptr, Expect::Menu},
                    TypeCase{"Screen", "screen", nullptr, Expect::Menu},
                    TypeCase{"Tmux", "tmux", nullptr, Expect::Menu},
                    TypeCase{"Vt100", "vt100", nullptr, Expect::MenuCursorParked},  // has no civis
                    TypeCase{"Vt220", "vt220", nullptr, Expect::Menu},
                    TypeCase{"Dumb", "dumb", nullptr, Expect::RefusedNoCursorAddressing},
                    TypeCase{"CustomWithoutCup", "sfx-nocup", kNoCup, Expect::RefusedNoCursorAddressing},
                    TypeCase{"CustomWithoutCivis", "sfx-nocivis", kNoCivis, Expect::MenuCursorParked},
                    // The window's last cell is the box's bottom line: the cursor must not sit on it.
                    TypeCase{"CustomWithoutCivisSmallWindow", "sfx-nocivis", kNoCivis, Expect::MenuCursorParked, 16, 40},
                    TypeCase{"Unknown", "sfx-no-such-type", nullptr, Expect::RefusedUnknown}),
    [](const testing::TestParamInfo<TypeCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace sfx::e2e
