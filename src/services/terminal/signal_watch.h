#pragma once
// Signals, turned into events the program handles at its own pace: the
// handlers only note the signal and wake a self-pipe.
#include <csignal>

namespace sfx {

class SignalWatch {
 public:
  SignalWatch();   // installs the handlers (before ncurses, so it keeps its hands off)
  ~SignalWatch();  // restores the previous handlers
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Readable when a signal has arrived; for poll().
  int wakeFd() const;
  // Cheap check for the hot path.
  bool anyPending() const;
  // Takes the pending signals: throws TerminationSignal for a terminating one;
  // returns which of the others arrived.
  struct Events {
    bool resized = false;
    bool stopRequested = false;
  };
  Events take();
  // Stops the process as the stop signal would, until it is continued.
  void stopNow();
};

}  // namespace sfx
