#pragma once
// The terminal program put together: a program (the menu's main) run on the
// reference machine with the user's terminal, keyboard and sound output.
namespace sfx {

// Reads the command line (options, --help, --version), runs `program` until it
// ends and returns the process's exit status, with the terminal restored and
// any message printed on standard error. A terminating signal is raised again
// once everything is put back.
int runTerminalProgram(void (*program)(), int argc, char** argv);

}  // namespace sfx
