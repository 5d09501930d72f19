/*
 * Turns watched signals into flags plus a byte in a pipe, so an event loop can sleep on wakeFd()
 * and then collect them with take(). Crash signals instead restore the terminal and end the
 * process. Flags, pipe and previous handlers are globals, so only one SignalWatch may exist at a
 * time.
 */
#include "services/terminal/signal_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "services/pc/program_end.h"
#include "services/terminal/internal/crash_restore.h"

namespace sfx {

namespace {

// Signal handlers can reach nothing else: this is the only state they touch.
volatile std::sig_atomic_t g_pending[NSIG] = {};
int g_wakePipe[2] = {-1, -1};

constexpr std::array kWatched = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr std::array kCrashes = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];

extern "C" void onSignal(int sig) {
  const int savedErrno = errno;
  g_pending[sig] = 1;
  const char byte = 1;
  if (g_wakePipe[1] >= 0) [[maybe_unused]] auto n = ::write(g_wakePipe[1], &byte, 1);
  errno = savedErrno;
}

// The signal is blocked while its own handler runs, so the raised one arrives on return and meets
// the default action.
extern "C" void onCrash(int sig) {
  restoreAfterCrash();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, &g_previous[sig]);
}

bool isTerminating(int sig) { return sig == SIGTERM || sig == SIGHUP || sig == SIGINT || sig == SIGQUIT; }

}  // namespace

SignalWatch::SignalWatch() {
  if (::pipe(g_wakePipe) == 0) {
    // Non-blocking at both ends: a full pipe must not stall the handler, and take() reads until
    // nothing is left.
    for (int fd : g_wakePipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  for (int sig : kWatched) install(sig, onSignal);
  for (int sig : kCrashes) install(sig, onCrash);
  ::signal(SIGPIPE, SIG_IGN);  // a standard output whose reader has gone loses bytes, nothing more
}

SignalWatch::~SignalWatch() {
  // Handlers go back before the pipe closes, so onSignal cannot write to a closed or reused
  // descriptor.
  for (int sig : kWatched) ::sigaction(sig, &g_previous[sig], nullptr);
  for (int sig : kCrashes) ::sigaction(sig, &g_previous[sig], nullptr);
  for (int& fd : g_wakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int SignalWatch::wakeFd() const { return g_wakePipe[0]; }

bool SignalWatch::anyPending() const {
  for (int sig : kWatched)
    if (g_pending[sig]) return true;
  return false;
}

SignalWatch::Events SignalWatch::take() {
  char drain[64];
  // Drain first, then read the flags: a signal arriving in between leaves its byte behind, so the
  // next poll still wakes for it.
  while (g_wakePipe[0] >= 0 && ::read(g_wakePipe[0], drain, sizeof drain) > 0) {
  }
  Events events;
  for (int sig : kWatched) {
    if (!g_pending[sig]) continue;
    g_pending[sig] = 0;
    if (isTerminating(sig)) throw TerminationSignal{sig};
    if (sig == SIGWINCH) events.resized = true;
    if (sig == SIGTSTP) events.stopRequested = true;
    if (sig == SIGCONT) events.resized = true;  // repaint after any stop
  }
  return events;
}

void SignalWatch::stopNow() {
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &ours);
  ::raise(SIGTSTP);  // returns once continued
  ::sigaction(SIGTSTP, &ours, nullptr);
  // onSignal has noted the SIGCONT that ended this stop; cleared, it does not reach take() as a
  // resize.
  g_pending[SIGCONT] = 0;
}

}  // namespace sfx
