// The keyboard on a pipe standing in for the terminal: a key is reported from
// its first byte, and which key it was is next()'s business.
#include "services/terminal/tty_keyboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <chrono>
#include <string_view>
#include <thread>

#include "services/pc/program_end.h"

namespace sfx {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int readEnd() const { return fds_[0]; }
  void closeWriteEnd() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  void send(std::string_view bytes) const { EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

 private:
  int fds_[2] = {-1, -1};
};

// Waits in a poller of its own, as the program's loop does, until a code is there.
int waitForCode(TtyKeyboard& keyboard, int ttyFd) {
  for (;;) {
    if (const std::optional<int> code = keyboard.next()) return *code;
    const std::int64_t dueUs = keyboard.escDueUs();
    const auto nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    pollfd fd{ttyFd, POLLIN, 0};
    const int timeoutMs = dueUs < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, (dueUs - nowUs + 999) / 1000));
    if (::poll(&fd, 1, timeoutMs) > 0) keyboard.readAvailable();
  }
}

TEST(TtyKeyboard, AnEscIsWaitingFromItsFirstByteAndIsALoneEscOnlyOnceItsTimeIsUp) {
  Pipe tty;
  TtyKeyboard keyboard(tty.readEnd());
  EXPECT_FALSE(keyboard.waiting());
  EXPECT_EQ(keyboard.escDueUs(), -1);
  tty.send("\x1b");
  EXPECT_TRUE(keyboard.waiting());  // not 25 ms later
  EXPECT_NE(keyboard.escDueUs(), -1);
  EXPECT_EQ(keyboard.next(), std::nullopt);  // it may still begin a sequence
  EXPECT_EQ(waitForCode(keyboard, tty.readEnd()), 27);
  EXPECT_FALSE(keyboard.waiting());
}

TEST(TtyKeyboard, ASequenceThatIsNoKeyIsDroppedWholeAndTheNextRealKeyComesThrough) {
  Pipe tty;
  TtyKeyboard keyboard(tty.readEnd());
  tty.send("\x1b");  // the first byte of a mouse report
  EXPECT_TRUE(keyboard.waiting());
  std::thread later([&] {
    tty.send("[<0;10;5M");  // the rest, well within the lone-Esc wait: dropped whole
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    tty.send("x");
  });
  EXPECT_EQ(waitForCode(keyboard, tty.readEnd()), 'x');
  later.join();
}

TEST(TtyKeyboard, AClosedTerminalEndsTheProgram) {
  Pipe tty;
  TtyKeyboard keyboard(tty.readEnd());
  tty.closeWriteEnd();
  EXPECT_THROW(keyboard.readAvailable(), TerminalGone);
}

}  // namespace
}  // namespace sfx
