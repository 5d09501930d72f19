#pragma once
// Every way the program ends other than returning: each is thrown where the
// reason is found and caught at an entry point, so every owner of the
// terminal, the audio device and the output buffer restores its resource on
// the way out. Nothing else is thrown on purpose.
#include <string>

namespace sfx {

// exit(code): the program's own end.
struct ProgramExit {
  int code;
};

// A terminating signal (TERM, HUP, INT, QUIT); the entry point re-raises it
// once everything is restored, for the conventional status.
struct TerminationSignal {
  int signal;
};

// The terminal has gone away (hang-up, end of file or a read error).
struct TerminalGone {};

// No terminal could be opened at start.
struct NoTerminal {
  std::string reason;
};

// The terminal's type cannot draw the screen: unknown to terminfo, or lacking
// what the screen needs.
struct TerminalUnusable {
  std::string type;
  std::string message;  // the line for the user, without the program's name
};

// A scripted host was asked for a key after its last one (tests, renders).
struct ScriptEnded {};

}  // namespace sfx
