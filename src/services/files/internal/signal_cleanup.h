#pragma once
// Temporary names to remove when a signal ends the program, and the window
// in which those signals wait. A temporary without a name (O_TMPFILE) needs
// none of this: the kernel drops it.
#include <signal.h>

namespace sfx {

// Remembers `name` in the folder open as `dirFd`; the slot to forget it
// by, or -1 when every slot is taken (the name is then not removed).
int rememberTemporary(int dirFd, const char* name);
void forgetTemporary(int slot);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (those not ignored): remove what is remembered,
// then die of the same signal, so the caller sees its status.
void installSignalCleanup();

// While alive, those four signals wait; pending() says whether one came.
// At the end the old mask is back and a signal that came is taken then, so
// it ends the program only once every file is back in a whole state.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  bool pending() const;

 private:
  sigset_t old_;
};

}  // namespace sfx
