#include "services/live/terminal_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/dos/dos.h"
#include "services/files/standard_streams.h"
#include "services/live/internal/audio_exit_line.h"
#include "services/live/internal/live_host.h"
#include "services/live/internal/message_lines.h"
#include "services/machine/machine.h"
#include "services/pc/program_end.h"
#include "services/live/internal/program_options.h"
#include "services/terminal/quiet_stderr.h"
#include "services/terminal/stdout_buffer.h"
#include "version.h"

namespace sfx {

namespace {

constexpr int kUsageExit = 2;

struct Outcome {
  int status = 0;
  int signal = 0;  // a terminating signal to re-raise once everything is restored
  std::optional<std::string> message;  // why the program could not run
  std::optional<std::string> audioLine;
};

Outcome run(void (*program)(), const VoiceSettings& voice) {
  Outcome outcome;
  QuietStderr quiet;
  try {
    LiveHost host(voice);
    Machine machine(host);
    BackendScope scope(machine);
    try {
      program();
    } catch (const ProgramExit& e) {
      outcome.status = e.code;
      host.showScreen();  // the cleared screen, on a terminal without an alternate screen too
    } catch (const TerminationSignal& s) {
      outcome.signal = s.signal;
    } catch (const TerminalGone&) {
      outcome.status = 1;
    }
    if (const auto report = host.audioReport()) outcome.audioLine = audioExitLine(*report);
  } catch (const NoTerminal&) {
    outcome.message = "needs a terminal";
    outcome.status = 1;
  } catch (const TerminalUnusable& e) {
    outcome.message = e.message;
    outcome.status = 1;
  } catch (const TerminationSignal& s) {
    outcome.signal = s.signal;
  }
  return outcome;
}

[[noreturn]] void raiseAgain(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);  // only if the signal is ignored from outside
}

// --help and --version: the text on standard output, and a failure to write it said.
int print(const std::string& text, const ClosedStandardStreams& closed) {
  if (closed.output) {
    std::fprintf(stderr, "speakerfx: %s\n", kStandardOutputClosed);
    return kUsageExit;
  }
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "speakerfx: cannot write to standard output: %s\n", std::strerror(errno));
    return kUsageExit;
  }
  return 0;
}

}  // namespace

int runTerminalProgram(void (*program)(), int argc, char** argv) {
  // A closed standard stream would lend its number to the terminal we open, and
  // box bytes meant for a closed output would land on the screen.
  const ClosedStandardStreams closed = occupyClosedStandardStreams();
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = parseProgramOptions(args);
  if (!parsed) {
    std::fprintf(stderr, "speakerfx: %s\n", parsed.error().message.c_str());
    return kUsageExit;
  }
  const ProgramOptions& options = parsed.value();
  if (options.mode == ProgramMode::Help) return print(programUsage(), closed);
  if (options.mode == ProgramMode::Version) return print(std::string("speakerfx ") + SPEAKERFX_VERSION + "\n", closed);

  const Outcome outcome = run(program, options.voice);  // the terminal is back to normal from here on
  if (outcome.message) {
    std::fprintf(stderr, "speakerfx: %s\n", outcome.message->c_str());
    return outcome.status;
  }
  if (outcome.audioLine) std::fputs(messageLines("speakerfx: ", *outcome.audioLine).c_str(), stderr);
  if (outcome.signal != 0) raiseAgain(outcome.signal);
  // The box bytes went out as the host ended; a failure there is the run's.
  if (const StdoutLoss loss = stdoutLoss(); loss.bytes > 0) {
    std::fprintf(stderr, "speakerfx: cannot write to standard output: %s\n", std::strerror(loss.errnoValue));
    return outcome.status == 0 ? 1 : outcome.status;
  }
  return outcome.status;
}

}  // namespace sfx
