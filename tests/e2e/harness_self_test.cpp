// The test support (pseudo-terminal sessions, process runs, temporary folders)
// against a plain shell, so that a fault of the harness shows here and not as a
// strange failure of the program's own tests.
#include <gtest/gtest.h>

#include <ostream>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pty_session.h"
#include "read_file.h"
#include "run_process.h"
#include "temp_dir.h"

namespace sfx::test {
namespace {

constexpr milliseconds kPatience{10000};  // only ever waited out when something is wrong

// The other options keep their defaults. A test that needs a file for standard output, or extra
// environment entries, changes the returned value before it makes the session.
SessionOptions run(std::vector<std::string> argv) {
  SessionOptions options;
  options.argv = std::move(argv);
  return options;
}

// The script is one argument after -c, so $$ in it is the process the session started. A doubled
// backslash in the C++ text leaves the escape for the shell's printf to turn into a byte; a single
// one puts the byte itself into the script.
SessionOptions shell(const std::string& script) { return run({"/bin/sh", "-c", script}); }

// rowText pads a row with blanks to the full width, so tests compare its beginning and not the
// whole.
bool rowStartsWith(const Screen& s, int row, std::string_view text) { return rowText(s, row).starts_with(text); }

// The letters A to H land in columns 0 to 7, and those columns are the keys of the table below.
TEST(HarnessColours, EachCellReadsAsItsPcAttribute) {
  // Explicit colours, reverse video, bold and bright colours, and plain text last.
  PtySession session(shell(
      "printf '\\033[30;47mA\\033[0m\\033[37;40mB\\033[0m\\033[7mC\\033[0m\\033[1;34mD\\033[0m"
      "\\033[94mE\\033[0m\\033[31;44mF\\033[0m\\033[7;30;47mG\\033[0mH.'"));
  // The full stop is printed last, so once it shows all eight coloured cells have been drawn.
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "ABCDEFGH."); }, kPatience))
      << session.dump();
  struct Case {
    int col;
    std::optional<std::uint8_t> attr;
  };
  // The background is in the high four bits, the foreground in the low four. Terminals number red
  // 1 and blue 4, the PC the other way round, so 31;44 becomes foreground 4 on background 1: 1 *
  // 16 + 4 = 0x14. Bold adds 8 to the foreground, so bold blue is 1 + 8 = 0x09.
  const Case cases[] = {
      {0, 0x70},          // black on light grey
      {1, 0x07},          // light grey on black, explicitly
      {2, 0x70},          // reverse of the default colours
      {3, 0x09},          // bold blue is bright blue
      {4, 0x09},          // bright blue by index 12
      {5, 0x14},          // terminal red on terminal blue is PC red (4) on PC blue (1)
      {6, 0x07},          // reverse of black on light grey
      {7, std::nullopt},  // terminal defaults
  };
  const Screen& s = session.screen();
  for (const Case& c : cases) {
    EXPECT_EQ(pcAttribute(s.cell(0, c.col)), c.attr) << "column " << c.col;
  }
  EXPECT_TRUE(showsDefaultColours(s.cell(0, 7)));
  // Light grey on black asked for by number has an attribute, 0x07, and must not pass for the
  // terminal's defaults.
  EXPECT_FALSE(showsDefaultColours(s.cell(0, 1)));
  // The cell's own indexes keep the terminal's numbering: 30 gives 0 and 47 gives 7.
  EXPECT_EQ(s.cell(0, 0).fgIndex, 0);
  EXPECT_EQ(s.cell(0, 0).bgIndex, 7);
  EXPECT_TRUE(s.cell(0, 7).fgDefault && s.cell(0, 7).bgDefault);
  EXPECT_EQ(session.waitExit(kPatience), 0);
}

TEST(HarnessText, UnicodeCellsAndRowText) {
  // The octal bytes are three box characters in UTF-8. Cursor addresses in the sequence count from
  // 1 and cells here from 0, so 3;5 is row 2, column 4, and the x after the space falls in column
  // 8.
  PtySession session(shell("printf '\\033[3;5H\\342\\224\\214\\342\\224\\200\\342\\224\\220 x'"));
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return s.cell(2, 8).chars == U"x"; }, kPatience))
      << session.dump();
  const Screen& s = session.screen();
  EXPECT_EQ(s.cell(2, 4).chars, U"┌");
  EXPECT_EQ(s.cell(2, 5).chars, U"─");
  EXPECT_EQ(s.cell(2, 6).chars, U"┐");
  EXPECT_TRUE(s.cell(2, 7).blank());
  EXPECT_TRUE(s.cell(2, 3).blank());
  // The end column is not included: 4 to 9 is five cells.
  EXPECT_EQ(rowText(s, 2, 4, 9), "┌─┐ x");
  // 77 cells of one byte and three of three bytes make 86, the same as 80 + 3 * 2.
  EXPECT_EQ(rowText(s, 2).size(), 80u + 3 * 2);  // three 3-byte characters in 80 cells
}

TEST(HarnessScreens, AlternateScreenAndCursorComeAndGo) {
  // The read holds the shell on the alternate screen until the test sends a newline, so the state
  // in between can be looked at without a race.
  PtySession session(shell(
      "printf 'before'; printf '\\033[?1049h\\033[?25l\\033[2J\\033[10;20Halt'; read line; "
      "printf '\\033[?25h\\033[?1049l'"));
  ASSERT_TRUE(session.waitFor(
      [](const Screen& s) { return s.altScreen && !s.cursorVisible && rowText(s, 9, 19, 22) == "alt"; }, kPatience))
      << session.dump();
  EXPECT_FALSE(session.modesNow().cursorVisible);
  EXPECT_EQ(session.cursorRow(), 9);
  // Text starts at column 19 (20 counted from 1), and three letters move the cursor to 22.
  EXPECT_EQ(session.cursorCol(), 22);
  session.send("\n");
  ASSERT_EQ(session.waitExit(kPatience), 0);
  EXPECT_FALSE(session.altScreen());
  EXPECT_TRUE(session.cursorVisible());
  EXPECT_TRUE(rowStartsWith(session.screen(), 0, "before")) << session.dump();
  // An ASSERT, because the lines after it dereference the result.
  ASSERT_TRUE(session.lastAltScreen());
  EXPECT_EQ(rowText(*session.lastAltScreen(), 9, 19, 22), "alt");
  EXPECT_FALSE(rowStartsWith(*session.lastAltScreen(), 0, "before"));
}

TEST(HarnessScreens, LastAlternateScreenEvenWhenTheSequenceComesInPieces) {
  // The sequence that leaves the alternate screen is cut after "?10" and its "49l" comes only
  // after the newline. The second screen follows at once, so the picture of "one" must be kept at
  // the moment of leaving, before "two" is drawn, even when both arrive in one read.
  PtySession session(shell(
      "printf '\033[?1049h\033[2Jone\033[?10'; read line; printf '49l'; "
      "printf '\033[?1049h\033[2Jtwo'; read line; printf '\033[?1049l'"));
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "one"); }, kPatience));
  session.send("\n");
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "two"); }, kPatience));
  ASSERT_TRUE(session.lastAltScreen());
  EXPECT_TRUE(rowStartsWith(*session.lastAltScreen(), 0, "one"));
  session.send("\n");
  ASSERT_EQ(session.waitExit(kPatience), 0);
  EXPECT_TRUE(rowStartsWith(*session.lastAltScreen(), 0, "two"));
}

TEST(HarnessModes, KeyModesAndLineDiscipline) {
  PtySession session(shell("printf '\\033[?1h\\033=on'; read line; printf '\\033[?1l\\033>off'; stty -echo"));
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "on"); }, kPatience));
  TerminalModes on = session.modesNow();
  EXPECT_EQ(on.appCursorKeys, true);
  EXPECT_TRUE(on.appKeypad);
  // The key modes are escape sequences to the terminal and leave the line discipline alone.
  EXPECT_TRUE(sameTermios(on.tty, session.termiosAtStart()));
  session.send("\n");
  ASSERT_EQ(session.waitExit(kPatience), 0);
  TerminalModes off = session.modesNow();
  EXPECT_EQ(off.appCursorKeys, false);
  EXPECT_FALSE(off.appKeypad);
  // The shell left echo off: the comparison must notice.
  EXPECT_FALSE(sameTermios(off.tty, session.termiosAtStart())) << describe(off.tty);
  EXPECT_FALSE(off.tty.c_lflag & ECHO);
}

struct ExitCase {
  const char* script;
  int status;
};

// GoogleTest picks this up by the parameter's type and prints the script instead of the bytes of
// the struct.
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.script; }

class HarnessExit : public testing::TestWithParam<ExitCase> {};

TEST_P(HarnessExit, StatusIsTheExitCodeOrSignalPlus128) {
  PtySession session(shell(GetParam().script));
  EXPECT_EQ(session.waitExit(kPatience), GetParam().status);
  EXPECT_FALSE(session.running());
}

// In the last case %.0s swallows one number and prints nothing, so the line is repeated 3000
// times, about 45,000 bytes. waitExit has to read while it waits, or a full terminal could block
// the child before its exit 5.
INSTANTIATE_TEST_SUITE_P(Codes, HarnessExit,
                         testing::Values(ExitCase{"exit 0", 0}, ExitCase{"exit 3", 3},
                                         ExitCase{"kill -TERM $$", 128 + SIGTERM},
                                         ExitCase{"printf 'lots of output\\n%.0s' $(seq 3000); exit 5", 5}));

TEST(HarnessExit, MissingProgramIs127) {
  // No shell stands in between, so it is the start of the program itself that fails.
  PtySession session(run({"/nonexistent/program"}));
  EXPECT_EQ(session.waitExit(kPatience), 127);
}

TEST(HarnessWaiting, TimesOutWhileTheChildRunsAndKillsItAtTheEnd) {
  pid_t pid = 0;
  {
    PtySession session(shell("printf ready; sleep 60"));
    pid = session.pid();
    ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "ready"); }, kPatience));
    // This wait is meant to run out, hence a short limit instead of kPatience.
    EXPECT_FALSE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "never"); }, milliseconds(50)));
    EXPECT_EQ(session.waitExit(milliseconds(50)), std::nullopt);
    EXPECT_TRUE(session.running());
  }
  // Signal 0 only tests whether the process exists. It would still succeed for a zombie, so a
  // failure shows that the child was waited for as well as killed.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not left behind
}

TEST(HarnessWaiting, SignalEndsTheChild) {
  PtySession session(shell("printf ready; sleep 60"));
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "ready"); }, kPatience));
  // SIGKILL cannot be caught, so the shell has no say in the status: 128 + 9 = 137.
  session.signal(SIGKILL);
  EXPECT_EQ(session.waitExit(kPatience), 128 + SIGKILL);
}

TEST(HarnessInput, KeysReachTheChild) {
  // Raw mode lets dd have the four bytes without a newline and passes the control byte through as
  // data.
  PtySession session(shell("stty raw -echo; c=$(dd bs=1 count=4 2>/dev/null); stty sane; printf 'got[%s]' \"$c\""));
  // Raw mode must be in place before the keys go, or the line discipline would echo them.
  ASSERT_TRUE(session.waitFor([&](const Screen&) { return !(session.modesNow().tty.c_lflag & ICANON); }, kPatience));
  // A hex escape takes in all hex digits that follow. The q ends it here; a letter from a to f in
  // its place would become part of the byte.
  session.send("ab\x01q");
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowText(s, 0).find("got[ab") != std::string::npos; },
                              kPatience))
      << session.dump();
  EXPECT_EQ(session.waitExit(kPatience), 0);
  // The control byte is no visible character, so it is looked for in the raw transcript and not on
  // the screen.
  EXPECT_NE(session.transcript().find("got[ab\x01q]"), std::string::npos);
}

TEST(HarnessInput, TerminalQueriesAreAnswered) {
  // A cursor position report is six bytes here: ESC [ 2 ; 4 R.
  PtySession session(shell(
      "stty raw -echo; printf '\\033[2;4H\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null); stty sane; "
      "printf '\\033[5;1Hgot %s.' \"${r#?}\""));
  // The shell strips the first byte of the reply, the ESC, so that the rest prints as plain text.
  EXPECT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 4, "got [2;4R."); }, kPatience))
      << session.dump();
  EXPECT_EQ(session.waitExit(kPatience), 0);
}

TEST(HarnessResize, ChildSeesTheNewSize) {
  // A shell runs a trap only after the command in the foreground ends, so short sleeps keep the
  // answer to the resize quick.
  PtySession session(shell("trap 'stty size; exit 0' WINCH; printf 'ready\\n'; while :; do sleep 0.05; done"));
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowStartsWith(s, 0, "ready"); }, kPatience));
  session.resize(30, 100);
  EXPECT_EQ(session.screen().rows(), 30);
  EXPECT_EQ(session.screen().cols(), 100);
  EXPECT_TRUE(session.waitFor([](const Screen& s) { return rowText(s, 1).starts_with("30 100"); }, kPatience))
      << session.dump();
  EXPECT_EQ(session.waitExit(kPatience), 0);
}

TEST(HarnessResize, ShrinkingDropsWhatNoLongerFits) {
  // Tests of repainting rely on this: after a shrink and a grow, only the program can fill the cells again.
  PtySession session(shell("printf '\\033[20;70Hfar'; read line"));
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return rowText(s, 19, 69, 72) == "far"; }, kPatience));
  session.resize(10, 40);
  session.resize(25, 80);
  // The shell sits in read and redraws nothing, so the blanks come from the shrink: row 19 and
  // column 69 both lay outside 10 by 40.
  EXPECT_EQ(rowText(session.screen(), 19, 69, 72), "   ") << session.dump();
}

TEST(HarnessOutput, StandardOutputToAFileOrClosed) {
  {
    const TempDir dir("harness-stdout");
    // /dev/tty is the controlling terminal wherever standard output goes, so "xyz" reaches the
    // screen and "abc" the file.
    SessionOptions options = shell("printf abc; printf xyz >/dev/tty");
    options.stdoutPath = (dir / "out").string();
    PtySession session(options);
    ASSERT_EQ(session.waitExit(kPatience), 0);
    EXPECT_TRUE(rowStartsWith(session.screen(), 0, "xyz")) << session.dump();
    EXPECT_EQ(readFile(dir / "out"), "abc");
  }
  {
    // Standard error is still the terminal, so the shell's complaint about the failed write is
    // dropped, or it would take row 0 before "closed".
    SessionOptions options = shell("printf abc 2>/dev/null || printf closed >/dev/tty");
    options.closeStdout = true;
    PtySession session(options);
    EXPECT_EQ(session.waitExit(kPatience), 0);
    EXPECT_TRUE(rowStartsWith(session.screen(), 0, "closed")) << session.dump();
  }
}

TEST(HarnessEnvironment, TerminalTypeLocaleAudioAndOverrides) {
  SessionOptions options = shell("printf '%s|%s|%s|%s|' \"$TERM\" \"$LC_ALL\" \"$SDL_AUDIODRIVER\" \"${EXTRA-unset}\"");
  // One entry adds a variable, the other sets the audio driver; TERM and LC_ALL are left to the
  // session.
  options.env = {"EXTRA=1", "SDL_AUDIODRIVER=disk"};
  PtySession session(options);
  ASSERT_EQ(session.waitExit(kPatience), 0);
  EXPECT_TRUE(rowStartsWith(session.screen(), 0, "xterm-256color|C.UTF-8|disk|1|")) << session.dump();
}

TEST(HarnessDetached, NoControllingTerminalAndPipes) {
  // Opening /dev/tty fails without a controlling terminal. The subshell confines that failure,
  // which could otherwise end the whole shell. The read meets the end of its input at once, hence
  // exit 4.
  const DetachedResult r = runDetached(
      {"/bin/sh", "-c", "echo out; echo err >&2; (: </dev/tty) 2>/dev/null || echo no-tty; read x || exit 4"}, {},
      kPatience);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "out\nno-tty\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(HarnessDetached, TimeoutKillsTheChild) {
  // With exec the sleep is the child itself, so the kill leaves no grandchild behind.
  const DetachedResult r = runDetached({"/bin/sh", "-c", "exec sleep 60"}, {}, milliseconds(100));
  EXPECT_EQ(r.status, std::nullopt);
}

TEST(HarnessDetached, ASignalEndsItWith128PlusTheSignal) {
  const DetachedResult r = runDetached({"/bin/sh", "-c", "echo before; kill -TERM $$; echo after"}, {}, kPatience);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.out, "before\n");
}

TEST(HarnessProcess, RunsInTheFolderGivenWithTheEnvironmentGiven) {
  const TempDir dir("harness-cwd");
  ProcessOptions options;
  options.argv = {"/bin/sh", "-c", "pwd; printf '%s|%s' \"$ONLY\" \"${HOME-unset}\""};
  // This list is the whole environment, not an addition to the inherited one, so HOME is unset.
  options.env = std::vector<std::string>{"ONLY=1"};
  options.cwd = dir.path();
  const ProcessResult r = runProcess(options);
  EXPECT_EQ(r.status, 0) << r.err;
  // The shell's pwd gives the physical path, so the expected one is resolved too, in case the
  // temporary folder is reached through a symbolic link.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n1|unset");
}

TEST(HarnessProcess, StandardOutputCanGoToAFileInstead) {
  const TempDir dir("harness-stdout");
  // The longer old content would leave a tail if the file were not truncated. The stream is a
  // temporary, closed at the end of this statement and so before the process starts.
  std::ofstream(dir / "out") << "longer than what replaces it";
  ProcessOptions options;
  options.argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
  options.stdoutPath = dir / "out";
  const ProcessResult r = runProcess(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(readFile(dir / "out"), "out\n");
}

TEST(HarnessTempDir, EachIsNewAndGoesWithAllItHolds) {
  std::filesystem::path kept;
  {
    const TempDir a("harness-temp"), b("harness-temp");
    EXPECT_NE(a.path(), b.path());
    std::filesystem::create_directories(a / "sub" / "deeper");
    std::ofstream(a / "sub" / "file") << "x";
    EXPECT_EQ(a.names(), std::vector<std::string>{"sub"});
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    // The comparison is by order too, with a folder before what it holds.
    EXPECT_EQ(a.allNames(), (std::vector<std::string>{"sub", "sub/deeper", "sub/file"}));
    // A copy, since the folder object is gone when the path is checked.
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace sfx::test
