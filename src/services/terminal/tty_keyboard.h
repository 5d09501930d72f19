#pragma once
// Key codes from the terminal's raw bytes. It only reads and decodes: the
// waiting is the event loop's, which calls readAvailable() when the terminal
// has bytes and wakes at escDueUs() for a held Esc.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "services/keys/key_decoder.h"

namespace sfx {

class TtyKeyboard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TtyKeyboard(int ttyFd);

  // Reads what the terminal has, without blocking; throws TerminalGone when it is gone.
  void readAvailable();
  // Never blocks. True from the first byte that can begin a key: which key it
  // is (a lone Esc or the start of a sequence) is next()'s business.
  bool waiting();
  bool buffered() const { return !codes_.empty() || decoder_.pending(); }  // bytes already read
  // The next code, if one is there (a held Esc counts once its time is up).
  std::optional<int> next();
  // When a held Esc becomes a key of its own, on the steady clock in µs; -1 when none is held.
  // The event loop waits for it on CLOCK_MONOTONIC, which is the steady clock on Linux.
  std::int64_t escDueUs() const;

 private:
  bool expireIfQuiet();

  int ttyFd_;
  KeyDecoder decoder_;
  std::deque<std::uint8_t> codes_;
  Clock::time_point lastByte_{};
};

}  // namespace sfx
