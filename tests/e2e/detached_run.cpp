// A program run with no controlling terminal: what it says and how it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "process_env.h"
#include "pty_session.h"

namespace sfx::e2e {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() { closeBoth(); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void closeBoth() {
    closeRead();
    closeWrite();
  }
};

// Appends what the pipe holds; false at end of file.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0;  // 0 is end of file; EAGAIN means more may come
  }
}

}  // namespace

DetachedResult runDetached(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
                           milliseconds timeout) {
  std::vector<std::string> env = childEnvironment(extraEnv);
  std::vector<char*> argvPtrs = execArray(argv), envPtrs = execArray(env);
  Pipe in, out, err;

  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::setsid();  // a new session has no controlling terminal
    if (::dup2(in.read, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(err.write, 2) < 0) ::_exit(126);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    ::_exit(127);
  }
  in.closeBoth();  // the child reads end of file
  out.closeWrite();
  err.closeWrite();
  for (int fd : {out.read, err.read}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  DetachedResult result;
  const auto deadline = Clock::now() + timeout;
  bool outOpen = true, errOpen = true;
  int wstatus = 0;
  bool reaped = false;
  while (Clock::now() < deadline) {
    if (outOpen) outOpen = drain(out.read, result.out);
    if (errOpen) errOpen = drain(err.read, result.err);
    if (!reaped && ::waitpid(pid, &wstatus, WNOHANG) == pid) reaped = true;
    if (reaped && !outOpen && !errOpen) break;
    pollfd fds[2] = {{outOpen ? out.read : -1, POLLIN, 0}, {errOpen ? err.read : -1, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    // With both pipes closed only the child's end is left to notice.
    ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, (outOpen || errOpen) ? left : 5)));
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
    return result;
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace sfx::e2e
