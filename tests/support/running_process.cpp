#include "running_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "process_env.h"

namespace sfx::test {

namespace {

int openOutput(const std::optional<std::filesystem::path>& path) {
  return path ? ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
              : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

int statusOf(int wstatus) { return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus); }

}  // namespace

RunningProcess::RunningProcess(RunningOptions options) {
  if (options.argv.empty()) throw std::invalid_argument("RunningProcess: no program");
  // Everything the child needs is made before the fork.
  std::vector<char*> argv = execArray(options.argv), envp = execArray(options.env);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = openOutput(options.stdoutPath), err = openOutput(options.stderrPath);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Its own session: no terminal, and a whole group to kill.
    ::setsid();
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    defaultSignals();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const int forkErrno = errno;
  for (int fd : {in, out, err})
    if (fd >= 0) ::close(fd);
  if (pid_ < 0) throw std::system_error(forkErrno, std::generic_category(), "fork");
}

RunningProcess::~RunningProcess() { end(SIGKILL); }

void RunningProcess::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void RunningProcess::end(int sig) {
  if (pid_ <= 0 || status_) return;
  // The whole group, so that whatever it started goes with it; the group's id
  // cannot be taken by another process before the leader is reaped.
  ::kill(-pid_, SIGCONT);
  ::kill(-pid_, sig);
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  status_ = statusOf(wstatus);
}

bool RunningProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int wstatus = 0;
  if (::waitpid(pid_, &wstatus, WNOHANG) != pid_) return true;
  status_ = statusOf(wstatus);
  return false;
}

}  // namespace sfx::test
