// The terminal program: the menu on the user's terminal and sound output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "menu/menu_loop.h"
#include "services/live_host.h"
#include "services/machine.h"
#include "services/quiet_stderr.h"
#include "services/services.h"

namespace {

struct Outcome {
  int status = 0;
  int signal = 0;  // a terminating signal to re-raise once everything is restored
  bool noTerminal = false;
  std::optional<std::string> unknownTerminalType;
  std::optional<std::string> audioFailure;
};

// A closed standard stream would lend its number to the terminal we open, and
// box bytes meant for a closed output would land on the screen.
void occupyClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int devNull = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (devNull >= 0 && devNull != fd) {
      ::dup2(devNull, fd);
      ::close(devNull);
    }
  }
}

Outcome runMenu() {
  Outcome outcome;
  sfx::QuietStderr quiet;
  try {
    sfx::LiveHost host;
    sfx::Machine machine(host);
    sfx::BackendScope scope(machine);
    try {
      sfx::main();
    } catch (const sfx::ProgramExit& e) {
      outcome.status = e.code;
      host.showScreen();  // the cleared screen, on a terminal without an alternate screen too
    } catch (const sfx::TerminationSignal& s) {
      outcome.signal = s.signal;
    } catch (const sfx::TerminalGone&) {
      outcome.status = 1;
    }
    outcome.audioFailure = host.audioFailure();
  } catch (const sfx::NoTerminal&) {
    outcome.noTerminal = true;
  } catch (const sfx::UnknownTerminalType& e) {
    outcome.unknownTerminalType = e.type;
  } catch (const sfx::TerminationSignal& s) {
    outcome.signal = s.signal;
  }
  return outcome;
}

}  // namespace

int main() {
  occupyClosedStandardStreams();
  const Outcome outcome = runMenu();  // the terminal is back to normal from here on
  if (outcome.noTerminal) {
    std::fputs("speakerfx: needs a terminal\n", stderr);
    return 1;
  }
  if (outcome.unknownTerminalType) {
    std::fprintf(stderr, "speakerfx: unknown terminal type '%s' (set TERM)\n", outcome.unknownTerminalType->c_str());
    return 1;
  }
  if (outcome.audioFailure)
    std::fprintf(stderr, "speakerfx: no audio output (%s); effects were silent\n", outcome.audioFailure->c_str());
  if (outcome.signal != 0) {
    std::signal(outcome.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, outcome.signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(outcome.signal);
  }
  return outcome.status;
}
