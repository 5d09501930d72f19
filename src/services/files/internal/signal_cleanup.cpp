#include "services/files/internal/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace sfx {

namespace {

constexpr int kSlots = 32;  // --all keeps nine files open, and a trace

// Signal-handler state: fixed buffers the handler can read without locks.
// A slot's name is complete before `used` turns true.
struct Slot {
  std::atomic<bool> used{false};
  int dirFd = -1;
  char name[NAME_MAX + 1] = {};
};
Slot gSlots[kSlots];  // NOLINT: signal-handler state

extern "C" void removeAndDie(int signo) {
  for (Slot& slot : gSlots)
    if (slot.used.load()) ::unlinkat(slot.dirFd, slot.name, 0);
  // SA_RESETHAND put the default action back: the re-raised signal ends the
  // program once this returns.
  ::raise(signo);
}

}  // namespace

int rememberTemporary(int dirFd, const char* name) {
  if (std::strlen(name) > NAME_MAX) return -1;
  for (int n = 0; n < kSlots; ++n) {
    Slot& slot = gSlots[n];
    if (slot.used.load()) continue;
    slot.dirFd = dirFd;
    std::strcpy(slot.name, name);
    slot.used.store(true);
    return n;
  }
  return -1;
}

void forgetTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) gSlots[slot].used.store(false);
}

namespace {

// SIGPIPE too: a trace into a closed pipe ends the program the same way.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signo : kEndingSignals) sigaddset(&set, signo);
  return set;
}

}  // namespace

void installSignalCleanup() {
  for (const int signo : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // as under nohup
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = endingSignals();
    ::sigaction(signo, &action, nullptr);
  }
}

SignalHold::SignalHold() {
  const sigset_t held = endingSignals();
  ::sigprocmask(SIG_BLOCK, &held, &old_);
}

SignalHold::~SignalHold() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

bool SignalHold::pending() const {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return false;
  for (const int signo : kEndingSignals)
    if (sigismember(&waiting, signo) == 1 && sigismember(&old_, signo) != 1) return true;
  return false;
}

}  // namespace sfx
