// The keyboard on a pipe standing in for the terminal: a key is reported from
// its first byte, and which key it was is take()'s business.
#include "services/terminal/tty_keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace sfx {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int readEnd() const { return fds_[0]; }
  void send(std::string_view bytes) const { EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

 private:
  int fds_[2] = {-1, -1};
};

TEST(TtyKeyboard, AnEscIsWaitingFromItsFirstByteAndTakeTellsItIsALoneEsc) {
  Pipe tty;
  TtyKeyboard keyboard(tty.readEnd(), -1, [] {});
  EXPECT_FALSE(keyboard.waiting());
  tty.send("\x1b");
  EXPECT_TRUE(keyboard.waiting());  // not 25 ms later
  EXPECT_EQ(keyboard.take(), 27);
  EXPECT_FALSE(keyboard.waiting());
}

TEST(TtyKeyboard, ASequenceThatIsNoKeyLeavesTakeWaitingForTheNextRealKey) {
  Pipe tty;
  TtyKeyboard keyboard(tty.readEnd(), -1, [] {});
  tty.send("\x1b");  // the first byte of a mouse report
  EXPECT_TRUE(keyboard.waiting());
  std::thread later([&] {
    tty.send("[<0;10;5M");  // the rest, well within the lone-Esc wait: dropped whole
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    tty.send("x");
  });
  EXPECT_EQ(keyboard.take(), 'x');
  later.join();
}

TEST(TtyKeyboard, SideWorkRunsWhenItsDescriptorIsReadableWhileTakeWaits) {
  Pipe tty, side;
  TtyKeyboard keyboard(tty.readEnd(), -1, [] {});
  int runs = 0;
  keyboard.setSideWork(side.readEnd(), [] { return -1; }, [&] {
    char byte;
    EXPECT_EQ(::read(side.readEnd(), &byte, 1), 1);
    if (++runs == 1) tty.send("k");
  });
  side.send("!");
  EXPECT_EQ(keyboard.take(), 'k');
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace sfx
