#pragma once
// What a program under test starts with: an environment and signals as a fresh
// program expects them, whatever the test runner changed.
#include <string>
#include <vector>

namespace sfx::test {

// This process's environment with KEY=VALUE entries put on top; an entry "KEY"
// alone removes that variable.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// The environment of a program in the test terminal: a known terminal type, a
// UTF-8 locale and the silent audio driver (CI has no sound device), no size
// nor tmux or screen session inherited from a parent shell, then the caller's
// entries on top.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

// Null-terminated pointer arrays for exec, pointing into the strings given.
std::vector<char*> execArray(std::vector<std::string>& strings);

// In a forked child before exec: every signal to its default action, none blocked.
void defaultSignals();

}  // namespace sfx::test
