#pragma once
// A program that writes files through this folder calls this once, early:
// then SIGINT, SIGTERM, SIGHUP and SIGPIPE leave no temporary behind, and the program
// still ends by that signal.
namespace sfx {

void removeTemporariesOnSignals();

}  // namespace sfx
