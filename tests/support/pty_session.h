#pragma once
// A program running in a pseudo-terminal of its own, its output read through
// libvterm. Everything waits with deadlines in a poll loop: a test asks for the
// screen it expects and gets told whether it came in time.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dec_modes.h"
#include "vterm_screen.h"

namespace sfx::test {

using std::chrono::milliseconds;

struct SessionOptions {
  std::vector<std::string> argv;              // argv[0] is the program's path
  int rows = 25, cols = 80;
  std::vector<std::string> env;               // KEY=VALUE on top of childEnvironment(); "KEY" removes one
  std::optional<std::string> stdoutPath;      // the child's fd 1 goes to this file instead of the terminal
  bool closeStdout = false;                   // the child starts with fd 1 closed
  // The longest wait for output in one round of waitFor and pump: a caller that
  // watches more than the screen (a file growing) looks this often.
  milliseconds pollRound{10};
  std::optional<std::pair<Rgb, Rgb>> defaultColours;  // the terminal's theme: foreground, background
};

// The modes of the terminal as the program left them at this moment.
struct TerminalModes {
  termios tty{};                      // line discipline of the pseudo-terminal
  std::optional<bool> appCursorKeys;  // DEC mode 1, as last set (nothing if never)
  bool appKeypad = false;             // ESC = / ESC >
  bool altScreen = false;
  bool cursorVisible = true;
};

bool sameTermios(const termios& a, const termios& b);
std::string describe(const termios& t);

class PtySession {
 public:
  explicit PtySession(SessionOptions options);
  ~PtySession();  // kills the child if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Raw bytes as a terminal sends them for keys: "\x1b[B", "\r", "q".
  void send(std::string_view bytes);

  // Reads output until pred holds for the screen or the timeout passes.
  bool waitFor(const std::function<bool(const Screen&)>& pred, milliseconds timeout);
  // Reads output for at least this long (for checking that nothing happens).
  void pump(milliseconds forAtLeast);
  // The exit status once the child ends: its exit code, or 128 + the signal
  // that killed it; nothing if it still runs at the deadline. All output it
  // wrote is read into the screen before this returns.
  std::optional<int> waitExit(milliseconds timeout);

  const Screen& screen() const { return vterm_.screen(); }
  bool cursorVisible() const { return screen().cursorVisible; }
  bool altScreen() const { return screen().altScreen; }
  int cursorRow() const { return screen().cursorRow; }
  int cursorCol() const { return screen().cursorCol; }
  TerminalModes modesNow() const;
  // The alternate screen as it was when the program last left it.
  const std::optional<Screen>& lastAltScreen() const { return lastAltScreen_; }
  // The line discipline before the child started.
  const termios& termiosAtStart() const { return termiosAtStart_; }

  pid_t pid() const { return pid_; }
  int masterFd() const { return master_; }
  bool running() const { return !status_; }

  // New window size for the terminal and the model; the child gets SIGWINCH.
  void resize(int rows, int cols);
  void signal(int sig);

  // Every byte the child wrote so far, and the screen as text: for failure messages.
  const std::string& transcript() const { return transcript_; }
  std::string dump() const;

 private:
  // One round: waits up to timeout for output or the child's end, reads what is there.
  void pollOnce(milliseconds timeout);
  void readAvailable();
  void reap(bool block);
  void writeAll(std::string_view bytes);

  int master_ = -1;
  int slave_ = -1;   // kept so the terminal and its modes outlive the child
  int pidFd_ = -1;   // readable when the child ends; -1 where the kernel has no pidfd
  pid_t pid_ = -1;
  milliseconds pollRound_;
  std::optional<int> status_;
  termios termiosAtStart_{};
  VtermScreen vterm_;
  DecModes modes_;
  std::string transcript_;
  std::optional<Screen> lastAltScreen_;
};

}  // namespace sfx::test
