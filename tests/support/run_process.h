#pragma once
// A program run to its end on pipes: what it wrote on standard output and
// error, and how it ended.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sfx::test {

struct ProcessOptions {
  std::vector<std::string> argv;                // argv[0] is the program's path
  std::optional<std::vector<std::string>> env;  // the whole environment; nothing: this process's own
  std::filesystem::path cwd;                    // empty: this process's own
  bool newSession = false;                      // setsid(): no controlling terminal at all
  std::chrono::milliseconds timeout{60000};     // then it is killed
  // Standard output to this file instead of the pipe, as the shell's > does;
  // a relative path is from this process's folder, not cwd.
  std::optional<std::filesystem::path> stdoutPath;
};

struct ProcessResult {
  std::optional<int> status;  // the exit code, or 128 + the signal that ended it; nothing if it timed out (then killed)
  std::optional<int> signal;  // the signal that ended it
  std::string out, err;
};

// Standard input is /dev/null (end of file at once).
ProcessResult runProcess(const ProcessOptions& options);

// A run with no controlling terminal, in the test terminal's environment
// (childEnvironment) with env on top.
using DetachedResult = ProcessResult;
DetachedResult runDetached(std::vector<std::string> argv, const std::vector<std::string>& env,
                           std::chrono::milliseconds timeout);

}  // namespace sfx::test
