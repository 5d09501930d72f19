#pragma once
// The environment a program under test starts with: this process's own, with a
// known terminal type, a UTF-8 locale and the silent audio driver (CI has no
// sound device), then the caller's KEY=VALUE entries on top.
#include <string>
#include <vector>

namespace sfx::e2e {

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

// Null-terminated pointer arrays for exec, pointing into the strings given.
std::vector<char*> execArray(std::vector<std::string>& strings);

}  // namespace sfx::e2e
