/*
 * Keeps a copy of the terminal's settings and reset sequence in static storage, so that restoring
 * them after a crash needs no allocation. The restore acts only while armed.
 */
#include "services/terminal/internal/crash_restore.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace sfx {

namespace {

// A crash handler can reach nothing else: this is the only state it touches.
struct CrashRestore {
  int ttyFd = -1;
  termios before{};
  char reset[128] = {};
  std::size_t resetLength = 0;
};
CrashRestore g_crash;
volatile std::sig_atomic_t g_crashArmed = 0;

}  // namespace

void armCrashRestore(int ttyFd, const termios& before, std::string_view resetSequence) {
  g_crash.ttyFd = ttyFd;
  g_crash.before = before;
  g_crash.resetLength = std::min(resetSequence.size(), sizeof g_crash.reset);
  std::memcpy(g_crash.reset, resetSequence.data(), g_crash.resetLength);
  g_crashArmed = 1;
}

void disarmCrashRestore() { g_crashArmed = 0; }

void restoreAfterCrash() {
  if (!g_crashArmed) return;
  // Cleared before the work, so a second call returns at once.
  g_crashArmed = 0;
  // The result is dropped on purpose: a failed write must not keep the settings from being
  // restored.
  [[maybe_unused]] auto n = ::write(g_crash.ttyFd, g_crash.reset, g_crash.resetLength);
  ::tcsetattr(g_crash.ttyFd, TCSAFLUSH, &g_crash.before);
}

}  // namespace sfx
