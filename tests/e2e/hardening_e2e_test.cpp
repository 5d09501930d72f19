// The terminal program when the world around it misbehaves: signals from
// outside, a terminal that goes away, standard outputs other than the
// terminal, floods of keys, small and changing windows.
#include <gtest/gtest.h>

#include <ostream>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disk_audio.h"
#include "menu_model.h"
#include "pty_session.h"
#include "read_file.h"
#include "ring_windows.h"
#include "temp_dir.h"
#include "wav_reader.h"

namespace sfx::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The menu of the model once the program has gone quiet: a flood of keys
// passes through states that look like the last one, so only the state after
// the last key counts.
testing::AssertionResult menuSettledOn(PtySession& session, const MenuModel& m) {
  const auto deadline = Clock::now() + kPatience;
  for (std::size_t before = ~std::size_t{0}; before != session.transcript().size() && Clock::now() < deadline;) {
    before = session.transcript().size();
    session.pump(milliseconds(500));
  }
  return menuShown(session, m, milliseconds(0));
}

// Field 3 of /proc/PID/stat: R, S, T (stopped), Z...; '?' once it is gone.
char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool waitUntil(const std::function<bool()>& pred, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Crash signals and SIGQUIT would leave core files behind.
void noCoreFiles() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

testing::AssertionResult terminalAsBefore(PtySession& session) {
  const TerminalModes modes = session.modesNow();
  std::string wrong;
  if (modes.altScreen) wrong += "still on the alternate screen; ";
  if (!modes.cursorVisible) wrong += "cursor hidden; ";
  if (!sameTermios(modes.tty, session.termiosAtStart()))
    wrong += "line discipline now " + describe(modes.tty) + ", before " + describe(session.termiosAtStart());
  if (wrong.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong;
}

// Enter on the highlighted row (Fried Egg at start), then time for it to be under way.
void startFriedEgg(PtySession& session) {
  session.send(kEnter);
  session.pump(milliseconds(250));
}

MenuModel afterDowns(int moves) {
  MenuModel model;
  for (int i = 1; i <= moves; ++i) model.select(kFirstRow + i % 10);
  return model;
}

// ---------------------------------------------------------------------------
// Signals from outside.

struct SignalCase {
  const char* name;
  int signal;
  bool duringEffect;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class TerminatingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminatingSignal, RestoresTheTerminalAndDiesOfThatSignal) {
  noCoreFiles();
  PtySession session(menuOptions());
  ASSERT_TRUE(menuShown(session, MenuModel{}));
  if (GetParam().duringEffect) startFriedEgg(session);
  ASSERT_TRUE(session.running()) << session.dump();
  session.signal(GetParam().signal);
  EXPECT_EQ(session.waitExit(kPatience), 128 + GetParam().signal) << session.dump();
  EXPECT_TRUE(terminalAsBefore(session)) << session.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminatingSignal,
    testing::Values(SignalCase{"TermInMenu", SIGTERM, false}, SignalCase{"HupInMenu", SIGHUP, false},
                    SignalCase{"IntInMenu", SIGINT, false}, SignalCase{"QuitInMenu", SIGQUIT, false},
                    SignalCase{"TermDuringEffect", SIGTERM, true}, SignalCase{"HupDuringEffect", SIGHUP, true},
                    SignalCase{"IntDuringEffect", SIGINT, true}, SignalCase{"QuitDuringEffect", SIGQUIT, true},
                    // Crash signals, sent from outside: restored from the handler, then the default action.
                    SignalCase{"SegvInMenu", SIGSEGV, false}, SignalCase{"AbrtInMenu", SIGABRT, false},
                    SignalCase{"BusDuringEffect", SIGBUS, true}, SignalCase{"FpeDuringEffect", SIGFPE, true}),
    [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// The children of pid (its main thread's), as /proc lists them.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> out;
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

// The kernel drops a stop signal for a process group with no parent in its
// session (an orphan, as the program is when it leads the session itself), so
// the program runs as a job of a shell with job control, as a user runs it. The
// shell's `fg` continues it with SIGCONT once a line is typed at its `read`.
TEST(StopAndContinue, GivesTheTerminalBackWhileStoppedAndRepaintsOnContinue) {
  SessionOptions options;
  options.argv = {"/bin/bash", "--norc", "--noprofile", "-c", "set -m; \"$0\"; read -r line; fg", SPEAKERFX_BIN};
  PtySession session(options);
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  session.send(kDown);
  model.select(6);
  ASSERT_TRUE(menuShown(session, model));
  const std::vector<pid_t> children = childrenOf(session.pid());
  ASSERT_EQ(children.size(), 1u);
  const pid_t program = children.front();

  ::kill(program, SIGTSTP);
  ASSERT_TRUE(waitUntil([&] { return processState(program) == 'T'; }, kPatience)) << "never stopped";
  // What it wrote before stopping is read, and nothing else touches the modes meanwhile.
  ASSERT_TRUE(session.waitFor([](const Screen& s) { return !s.altScreen && s.cursorVisible; }, kPatience))
      << session.dump();
  EXPECT_TRUE(terminalAsBefore(session));

  session.send("\r");  // the shell's read returns, and fg continues the program
  EXPECT_TRUE(menuShown(session, model)) << "not repainted after SIGCONT";
  ASSERT_TRUE(waitUntil([&] { return processState(program) != 'T'; }, kPatience));
  session.send(kDown);
  model.select(7);
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
  EXPECT_TRUE(terminalAsBefore(session));
}

// ---------------------------------------------------------------------------
// The terminal goes away: the window is closed under the program.

class TerminalGoesAway : public testing::TestWithParam<bool> {};

TEST_P(TerminalGoesAway, ProgramEndsWithinASecondOrSo) {
  PtySession session(menuOptions());
  ASSERT_TRUE(menuShown(session, MenuModel{}));
  if (GetParam()) startFriedEgg(session);
  ASSERT_TRUE(session.running());
  // The master closed, its number kept on /dev/null so the session's own close
  // later touches nothing else.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  ASSERT_EQ(::dup2(devNull, session.masterFd()), session.masterFd());
  ::close(devNull);
  // A liveness bound, generous: a program that spins or waits for keys never ends.
  const std::optional<int> status = session.waitExit(milliseconds(3000));
  ASSERT_TRUE(status.has_value()) << "still running 3 s after the terminal went away, state "
                                  << processState(session.pid());
  // Hung up: it ends by the hangup signal, or by its own exit when it sees the end first.
  EXPECT_TRUE(*status == 128 + SIGHUP || *status == 1) << "status " << *status;
}

INSTANTIATE_TEST_SUITE_P(Hangup, TerminalGoesAway, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "DuringEffect" : "InMenu");
                         });

// ---------------------------------------------------------------------------
// Standard output that is not the terminal: the box bytes go there, and when
// it cannot take them that is said in one line after the menu, with exit 1;
// the screen shows the labels alone.

struct OutputCase {
  const char* name;
  std::function<void(SessionOptions&, const TempDir&)> setUp;
  std::optional<std::string> written;  // what the file then holds, when it is one
  int exitCode = 0;
  std::string saidAfter = {};  // the line on standard error after the menu, if any
};

bool shownOnSomeRow(const PtySession& session, const std::string& line) {
  for (int row = 0; row < 25; ++row)
    if (rowText(session.screen(), row).starts_with(line)) return true;
  return false;
}

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class StandardOutputNotTheTerminal : public testing::TestWithParam<OutputCase> {};

TEST_P(StandardOutputNotTheTerminal, MenuWorksWithTheLabelsAlone) {
  noCoreFiles();
  const TempDir dir("speakerfx-stdout");
  SessionOptions options = menuOptions();
  GetParam().setUp(options, dir);
  // A pipe whose reader is gone: the child opens the write end through /proc
  // while the read end is still open here (an open with no reader would wait),
  // and the read end closes right after; the child's inherited copies close at exec.
  int pipeFds[2] = {-1, -1};
  const bool brokenPipe = !options.stdoutPath && !options.closeStdout;
  if (brokenPipe) {
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    options.stdoutPath = "/proc/self/fd/" + std::to_string(pipeFds[1]);
  }
  PtySession session(options);
  if (brokenPipe) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
  }
  MenuModel model = labelsOnly();
  ASSERT_TRUE(menuShown(session, model));
  session.send(kDown);
  model.select(6);
  ASSERT_TRUE(menuShown(session, model));
  session.send(kEnter);  // Low noise plays
  session.pump(milliseconds(200));
  session.send(kEsc);  // and stops; the menu stays
  session.pump(milliseconds(200));
  ASSERT_TRUE(session.running()) << session.dump();
  session.send(kDown);
  model.select(7);
  ASSERT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), GetParam().exitCode) << session.dump();
  EXPECT_TRUE(terminalAsBefore(session));
  if (!GetParam().saidAfter.empty()) {
    EXPECT_TRUE(shownOnSomeRow(session, GetParam().saidAfter)) << session.dump();
  }
  if (GetParam().written) {
    EXPECT_EQ(readFile(*options.stdoutPath), *GetParam().written);
  }
}

// The box in the order it is drawn: the top and bottom edges column by column,
// the sides row by row, then the four corners.
const std::string kBoxBytes = std::string(26, '\xC4') + std::string(20, '\xB3') + "\xDA\xBF\xC0\xD9";

INSTANTIATE_TEST_SUITE_P(
    Outputs, StandardOutputNotTheTerminal,
    testing::Values(OutputCase{"AFileGetsTheBoxBytes",
                               [](SessionOptions& o, const TempDir& dir) { o.stdoutPath = (dir / "box.bin").string(); },
                               kBoxBytes},
                    OutputCase{"Closed", [](SessionOptions& o, const TempDir&) { o.closeStdout = true; }, {}},
                    OutputCase{"DevFull", [](SessionOptions& o, const TempDir&) { o.stdoutPath = "/dev/full"; }, {}, 1,
                               "speakerfx: cannot write to standard output: No space left on device"},
                    OutputCase{"PipeWithoutReader", [](SessionOptions&, const TempDir&) {}, {}, 1,
                               "speakerfx: cannot write to standard output: Broken pipe"}),
    [](const testing::TestParamInfo<OutputCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Keys typed far ahead, in one write.

TEST(KeyFlood, EveryKeyInTheMenuIsHandledOnce) {
  PtySession session(menuOptions());
  ASSERT_TRUE(menuShown(session, MenuModel{}));
  // 5003 downs end on Chopper; one lost or doubled ends a row off.
  session.send(std::string(5003, 'P'));
  EXPECT_TRUE(menuSettledOn(session, afterDowns(5003)));
  EXPECT_EQ(rowText(session.screen(), 8, kLabelCol, kLabelCol + kLabelWidth), " Chopper     ");
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0);
}

TEST(KeyFlood, AnEffectTakesOneKeyAndTheMenuTheRest) {
  PtySession session(menuOptions());
  ASSERT_TRUE(menuShown(session, MenuModel{}));
  startFriedEgg(session);
  // Fried Egg consumes the first; the 2002 downs after it end two rows below
  // where the bar was, so one lost, doubled or left unconsumed shows.
  session.send(std::string(2003, 'P'));
  EXPECT_TRUE(menuSettledOn(session, afterDowns(2002)));
  EXPECT_EQ(rowText(session.screen(), 7, kLabelCol, kLabelCol + kLabelWidth), " White Noise ");
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0);
}

// ---------------------------------------------------------------------------
// Windows smaller than the screen, and changing size.

struct WindowCase {
  const char* name;
  int rows, cols;                // the window the program starts in
  std::optional<int> shrunkRows;  // then, with the menu shown and one move made, shrunk to this and half the columns
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class SmallWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(SmallWindow, ShowsWhatFitsThenAllOfItWhenGrown) {
  const WindowCase& c = GetParam();
  SessionOptions options = menuOptions();
  options.rows = c.rows;
  options.cols = c.cols;
  PtySession session(options);
  MenuModel model;
  // Every visible cell as on the full screen; the rest simply is not there.
  ASSERT_TRUE(menuShown(session, model));
  if (c.shrunkRows) {
    session.send(kDown);
    model.select(6);
    ASSERT_TRUE(menuShown(session, model));
    // Smaller than the menu: the terminal here drops what does not fit, so only a
    // repaint by the program brings it all back.
    session.resize(*c.shrunkRows, c.cols / 2);
    session.pump(milliseconds(50));  // a chance to draw what fits; nothing below depends on it
  }
  ASSERT_TRUE(session.running()) << session.dump();
  session.resize(25, 80);
  EXPECT_TRUE(menuShown(session, model));
  session.send(kDown);
  model.select(model.highlighted + 1);
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallWindow,
                         testing::Values(WindowCase{"AllOfTheMenuFits", 20, 60, {}},
                                         WindowCase{"MenuCutThrough", 10, 40, {}}, WindowCase{"Tiny", 3, 10, {}},
                                         WindowCase{"ShrunkUnderTheMenu", 25, 80, 10}),
                         [](const testing::TestParamInfo<WindowCase>& row) { return std::string(row.param.name); });

TEST(ResizeDuringEffect, PhoneKeepsRingingAndEscStopsIt) {
  const TempDir dir("speakerfx-resize");
  const auto audio = dir / "audio.raw";
  PtySession session(menuOptions(diskAudio(audio)));
  ASSERT_TRUE(menuShown(session, MenuModel{}));
  session.send(downs(kPhoneRow - kFirstRow));
  const MenuModel model = afterDowns(kPhoneRow - kFirstRow);
  ASSERT_TRUE(menuShown(session, model));
  session.send(kEnter);
  session.pump(milliseconds(300));
  for (auto [rows, cols] : {std::pair{20, 60}, {25, 80}, {24, 70}, {30, 100}}) {
    session.resize(rows, cols);
    session.pump(milliseconds(100));
  }
  session.resize(25, 80);
  const std::size_t samplesAfterResizes = readFile(audio).size() / 2;
  // The ring goes on: the file grows at the pace of playing, with both tones in it.
  session.pump(milliseconds(500));
  const std::vector<std::int16_t> after = readRawSamples(audio, samplesAfterResizes);
  EXPECT_GT(after.size(), 48000u / 5) << "the audio output stalled";
  const auto [high, low] = ringWindows(after);
  EXPECT_GE(high, 20) << "1500 Hz windows after the resizes";
  EXPECT_GE(low, 5) << "600 Hz windows after the resizes";
  EXPECT_TRUE(menuShown(session, model));  // repainted whole, the bar still on Phone
  session.send(kEsc);
  session.pump(milliseconds(300));
  ASSERT_TRUE(session.running()) << "Esc during Phone ended the program";
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
}

}  // namespace
}  // namespace sfx::e2e
