#pragma once
// Key codes from the terminal's raw bytes: a non-blocking test and a blocking
// read that sleeps in poll() until a byte or a signal arrives.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

#include "services/keys/key_decoder.h"

namespace sfx {

class TtyKeyboard {
 public:
  using Clock = std::chrono::steady_clock;

  // wakeFd is polled beside the terminal; onWake is called when it is readable.
  TtyKeyboard(int ttyFd, int wakeFd, std::function<void()> onWake);

  // Never blocks. True from the first byte that can begin a key: which key it
  // is (a lone Esc or the start of a sequence) is take()'s business.
  bool waiting();
  bool buffered() const { return !codes_.empty() || decoder_.pending(); }  // bytes already read
  // Another source of events to look after while waiting: run() is called when
  // fd is readable, or when dueInMs() (-1: never) has passed.
  void setSideWork(int fd, std::function<int()> dueInMs, std::function<void()> run);
  int take();      // blocks until a code is there
  // Sleeps up to us, or less when a byte or a signal arrives (the byte is read,
  // not taken), a held Esc comes due or alsoFd (if not -1) becomes readable.
  void sleepUnlessInput(std::int64_t us, int alsoFd = -1);

 private:
  void readAvailable();
  bool expireIfQuiet();
  void waitForInput(int timeoutMs, int alsoFd = -1);
  int escDueInMs() const;  // -1 when no Esc is held

  int ttyFd_;
  int wakeFd_;
  std::function<void()> onWake_;
  int sideFd_ = -1;
  std::function<int()> sideDueInMs_;
  std::function<void()> sideRun_;
  KeyDecoder decoder_;
  std::deque<std::uint8_t> codes_;
  Clock::time_point lastByte_{};
};

}  // namespace sfx
