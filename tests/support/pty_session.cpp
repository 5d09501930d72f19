/*
 * Runs a program on a pseudo-terminal and plays the terminal for it. Output read from the master
 * goes to the transcript, to modes_ and to vterm_, whose replies travel back through writeAll.
 * Nothing reads in the background: new output reaches the screen only during calls such as
 * waitFor, pump, waitExit or a blocked send. reap collects the child's end once and keeps it in
 * status_, which guards later signals and waits. The slave stays open here too, so the line
 * settings can be read after the child has gone.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "process_env.h"

namespace sfx::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void setCloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL, signal 9, gives 137.
int statusCode(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Returns -1 where the kernel or the headers lack pidfds; pollOnce then looks for the child's end
// in shorter rounds.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) setCloexec(static_cast<int>(fd));
  return static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

milliseconds remaining(Clock::time_point deadline) {
  // Never negative, because poll would take a negative timeout as no limit at all.
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

}  // namespace

bool sameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe(const termios& t) {
  std::ostringstream out;
  out << std::hex << "iflag=" << t.c_iflag << " oflag=" << t.c_oflag << " cflag=" << t.c_cflag
      << " lflag=" << t.c_lflag << " cc=";
  for (cc_t c : t.c_cc) out << static_cast<int>(c) << ',';
  return out.str();
}

PtySession::PtySession(SessionOptions options)
    : pollRound_(std::max(options.pollRound, milliseconds(1))),
      vterm_(options.rows, options.cols, [this](std::string_view reply) { writeAll(reply); }) {
  if (options.argv.empty()) throw std::invalid_argument("PtySession: no program");
  if (options.defaultColours) vterm_.setDefaultColours(options.defaultColours->first, options.defaultColours->second);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail("openpty");
  setCloexec(master_);
  // Neither original descriptor survives the exec. The child's terminal is the duplicate that
  // login_tty puts on 0 to 2, as dup does not copy the close-on-exec flag.
  setCloexec(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Taken before the fork, so it shows the line settings before the program could change them.
  if (::tcgetattr(slave_, &termiosAtStart_) != 0) fail("tcgetattr");

  // Everything the child needs is built before the fork.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = childEnvironment(options.env);
  std::vector<char*> argvPtrs = execArray(argv), envPtrs = execArray(env);
  const char* stdoutPath = options.stdoutPath ? options.stdoutPath->c_str() : nullptr;

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // login_tty: new session, the terminal as the controlling one, on fds 0..2.
    if (::login_tty(::dup(slave_)) != 0) ::_exit(126);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test or the measurer
    // Done after login_tty, which would otherwise put the terminal back on descriptor 1. Input and
    // stderr stay on the terminal.
    if (stdoutPath != nullptr) {
      const int fd = ::open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
      ::close(fd);
    }
    if (options.closeStdout) ::close(1);
    // Ignored signals and the blocked mask survive an exec, so they are reset here.
    defaultSignals();
    ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    ::_exit(127);
  }
  pidFd_ = openPidFd(pid_);
}

PtySession::~PtySession() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  for (int fd : {pidFd_, slave_, master_})
    if (fd >= 0) ::close(fd);
}

void PtySession::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The child is not reading: take its output so it can go on, then retry.
      readAvailable();
      // The wait is short because the child may fill its output again before it takes more input.
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      fail("write to pseudo-terminal");
    }
  }
}

void PtySession::send(std::string_view bytes) { writeAll(bytes); }

void PtySession::readAvailable() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      transcript_ += chunk;
      while (!chunk.empty()) {
        const std::size_t upTo = modes_.feedUntilChange(chunk);
        // For "abc", ESC, "[?1049l" and "xyz", upTo is 11: ten bytes are fed, the screen is
        // copied, then the "l" switches it. "xyz" waits for the next turn, so it cannot spoil the
        // copy.
        if (modes_.justLeftAltScreen() && altScreen()) {
          // libvterm acts on a sequence at its last byte: keep the picture from just before.
          vterm_.feed(chunk.substr(0, upTo - 1));
          lastAltScreen_ = screen();
          vterm_.feed(chunk.substr(upTo - 1, 1));
        } else {
          vterm_.feed(chunk.substr(0, upTo));
        }
        chunk.remove_prefix(upTo);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: nothing more for now
  }
}

void PtySession::reap(bool block) {
  if (status_) return;
  int wstatus = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG a running child gives 0, which leaves status_ empty for a later try.
  if (r == pid_) status_ = statusCode(wstatus);
}

void PtySession::pollOnce(milliseconds timeout) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
  // After the child ends its pidfd stays readable, so polling it again would return at once and
  // turn the waits into busy loops.
  const bool withPid = pidFd_ >= 0 && !status_;
  // Short rounds: a predicate may look at more than the screen (the line
  // discipline, the file system), and without a pidfd the child's end is
  // noticed only by looking.
  const int waitMs = static_cast<int>(std::min({timeout, pollRound_, withPid ? pollRound_ : milliseconds(5)}).count());
  ::poll(fds, withPid ? 2 : 1, waitMs);
  readAvailable();
  reap(false);
}

bool PtySession::waitFor(const std::function<bool(const Screen&)>& pred, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  readAvailable();
  for (;;) {
    // Tested before the deadline, so the output of the last round still counts and a zero timeout
    // gets one look.
    if (pred(screen())) return true;
    if (Clock::now() >= deadline) return false;
    pollOnce(remaining(deadline));
  }
}

void PtySession::pump(milliseconds forAtLeast) {
  const auto deadline = Clock::now() + forAtLeast;
  do {
    pollOnce(remaining(deadline));
  } while (Clock::now() < deadline);
}

std::optional<int> PtySession::waitExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    reap(false);
    if (status_) {
      readAvailable();  // the slave stays open here, so this ends at EAGAIN once all is read
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Reading goes on while waiting; a child blocked on a full terminal could otherwise never
    // exit.
    pollOnce(remaining(deadline));
  }
}

TerminalModes PtySession::modesNow() const {
  TerminalModes modes;
  // The line settings come from the kernel; the other modes are worked out from the output read so
  // far.
  if (::tcgetattr(slave_, &modes.tty) != 0) fail("tcgetattr");
  modes.appCursorKeys = modes_.mode(1);
  modes.appKeypad = modes_.applicationKeypad();
  modes.altScreen = altScreen();
  modes.cursorVisible = cursorVisible();
  return modes;
}

void PtySession::resize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  vterm_.resize(rows, cols);
  // The kernel also sends SIGWINCH to the terminal's foreground process group when the size
  // changes.
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

void PtySession::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::string PtySession::dump() const {
  const Screen& s = screen();
  std::ostringstream out;
  out << "screen " << s.rows() << 'x' << s.cols() << ", cursor " << s.cursorRow << ',' << s.cursorCol
      << (s.cursorVisible ? " visible" : " hidden") << (s.altScreen ? ", alternate screen" : ", main screen") << '\n';
  for (int row = 0; row < s.rows(); ++row) {
    std::string text = rowText(s, row);
    out << (row < 10 ? " " : "") << row << " |" << text << "|\n";
  }
  // Colours as runs of equal cells, leaving out the terminal's defaults.
  for (int row = 0; row < s.rows(); ++row) {
    for (int col = 0; col < s.cols();) {
      const Cell& first = s.cell(row, col);
      int end = col + 1;
      auto same = [&](const Cell& c) {
        return c.fgDefault == first.fgDefault && c.bgDefault == first.bgDefault && c.fgIndex == first.fgIndex &&
               c.bgIndex == first.bgIndex && c.reverse == first.reverse && c.bold == first.bold;
      };
      while (end < s.cols() && same(s.cell(row, end))) ++end;
      if (!showsDefaultColours(first)) {
        out << "colours row " << row << " cols " << col << '-' << end - 1 << ": fg "
            << (first.fgDefault ? std::string("default") : std::to_string(first.fgIndex)) << ", bg "
            << (first.bgDefault ? std::string("default") : std::to_string(first.bgIndex))
            << (first.reverse ? ", reverse" : "") << (first.bold ? ", bold" : "") << '\n';
      }
      // Continues after the run: if columns 10 to 19 match, they give one line "cols 10-19" and
      // the next run starts at 20.
      col = end;
    }
  }
  return out.str();
}

}  // namespace sfx::test
