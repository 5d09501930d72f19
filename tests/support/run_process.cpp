/*
 * Forks a program with its output on two pipes and gathers both in one poll loop, so that neither
 * can fill up and block the child while the other is read. The loop ends when the child is reaped
 * and both pipes are at end of file, or at the deadline, after which a child not yet reaped is
 * killed. runDetached is the same run with a new session and a prepared environment.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "process_env.h"

namespace sfx::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads errno, so call it straight after the failed call, before anything else can change it.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // May be called early and again by the destructor: the reset to -1 keeps a reused descriptor
  // number from being closed.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read, write;
  static Pipe open() {
    int fds[2];
    // Close-on-exec drops the child's spare pipe ends at execve; the copies dup2 makes on 1 and 2
    // stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
    return Pipe(fds[0], fds[1]);
  }

 private:
  Pipe(int r, int w) : read(r), write(w) {}
};

// Appends what the pipe holds; false at end of file.
bool drain(int fd, std::string& into) {
  char buffer[65536];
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

ProcessResult runProcess(const ProcessOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("runProcess: no program");
  // Everything the child needs is built before the fork.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = options.env ? *options.env : environmentWith({});
  std::vector<char*> argvPtrs = execArray(argv), envPtrs = execArray(env);
  const std::string cwd = options.cwd.string();
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.get() < 0) fail("open /dev/null");
  // Opened before the child's chdir, so cwd has no effect on a relative path.
  Fd stdoutFile(options.stdoutPath
                    ? ::open(options.stdoutPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                    : -1);
  if (options.stdoutPath && stdoutFile.get() < 0) fail("open standard output");
  Pipe out = Pipe::open(), err = Pipe::open();
  // With a file the pipe goes unused: it ends when the parent closes its writing end.
  const int stdoutFd = options.stdoutPath ? stdoutFile.get() : out.write.get();

  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (options.newSession) ::setsid();  // a new session has no controlling terminal
    // Failures in the child show up as exit codes: 126 for the setup, 127 when execve fails.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (::dup2(devNull.get(), 0) < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(err.write.get(), 2) < 0) ::_exit(126);
    defaultSignals();
    ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    ::_exit(127);
  }
  // While the parent holds a writing end, its reads can never reach end of file.
  out.write.close();
  err.write.close();
  // Non-blocking, so drain returns once a pipe is empty and the loop can get to the other pipe,
  // waitpid and the deadline.
  for (int fd : {out.read.get(), err.read.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  ProcessResult result;
  const auto deadline = Clock::now() + options.timeout;
  bool outOpen = true, errOpen = true, reaped = false;
  int wstatus = 0;
  while (Clock::now() < deadline) {
    if (outOpen) outOpen = drain(out.read.get(), result.out);
    if (errOpen) errOpen = drain(err.read.get(), result.err);
    if (!reaped && ::waitpid(pid, &wstatus, WNOHANG) == pid) reaped = true;
    if (reaped && !outOpen && !errOpen) break;
    // poll skips a negative descriptor, so a finished pipe no longer wakes the loop.
    pollfd fds[2] = {{outOpen ? out.read.get() : -1, POLLIN, 0}, {errOpen ? err.read.get() : -1, POLLIN, 0}};
    const long long leftMs =
        std::max<long long>(0, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count());
    // With both pipes closed only the child's end is left to notice.
    ::poll(fds, 2, static_cast<int>((outOpen || errOpen) ? leftMs : std::min<long long>(leftMs, 5)));
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
    // The status stays empty to mark the timeout; output read so far is still returned.
    return result;
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
    // SIGKILL (9) gives 137.
    result.status = 128 + *result.signal;
  }
  return result;
}

DetachedResult runDetached(std::vector<std::string> argv, const std::vector<std::string>& env,
                           std::chrono::milliseconds timeout) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.env = childEnvironment(env);
  options.newSession = true;
  options.timeout = timeout;
  return runProcess(options);
}

}  // namespace sfx::test
