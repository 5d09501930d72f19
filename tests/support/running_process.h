#pragma once
// A program started and left running (a server, a recorder): signalled,
// waited for, and killed with its process group when this goes.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sfx::test {

struct RunningOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // the whole environment
  // Standard output and error to these files (appended); nothing: /dev/null.
  std::optional<std::filesystem::path> stdoutPath, stderrPath;
};

class RunningProcess {
 public:
  // Starts it in a session of its own (standard input /dev/null); throws when it cannot fork.
  explicit RunningProcess(RunningOptions options);
  ~RunningProcess();  // SIGKILL, then reaped
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends a signal to the process alone, if it has not been reaped.
  void signal(int sig) const;
  // Continues it if stopped, sends sig and waits until it is gone (reaped).
  void end(int sig);
  // Whether it still runs; reaps it if it ended.
  bool running();
  // How it ended: its exit code, or 128 + the signal; nothing while it runs.
  std::optional<int> status() const { return status_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace sfx::test
