#pragma once
// A PulseAudio server of a test's own: started in a temporary runtime folder
// with one null sink, recorded from the sink's monitor, killed, stopped and
// restarted at will. Header-only, for the end-to-end tests and the benchmarks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_env.h"

namespace sfx::e2e {

namespace pulse_detail {
inline std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace pulse_detail

using PulseClock = std::chrono::steady_clock;
namespace fs = std::filesystem;  // NOLINT: within sfx::e2e only

// A child process with its own environment, killed when this goes.
class ToolProcess {
 public:
  ToolProcess(std::vector<std::string> argv, std::vector<std::string> env, const std::optional<fs::path>& stdoutPath = {}) {
    auto args = execArray(argv);
    auto envp = execArray(env);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = stdoutPath ? ::open(stdoutPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : ::open("/dev/null", O_WRONLY);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(null, 2);
      ::setpgid(0, 0);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ToolProcess() { kill(SIGKILL); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
  }
  // Whether it ended with exit status 0.
  bool succeeded() const { return status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::string which(const std::string& tool) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / tool;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// A PulseAudio server of our own, with one null sink ("speakers"), and what records its monitor.
class PulseServer {
 public:
  PulseServer() {
    char name[] = "/tmp/speakerfx-pulse-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    dir_ = name;
    fs::create_directories(dir_ / "runtime");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    // Without rewinds the null sink starts a new stream at once; with them it
    // first sleeps out its latency (0.5 to 2 s measured), which no real sink does.
    std::ofstream(dir_ / "server.pa") << "load-module module-null-sink sink_name=speakers rate=48000 norewinds=1\n"
                                         "load-module module-native-protocol-unix auth-anonymous=1\n"
                                         "set-default-sink speakers\n";
  }
  ~PulseServer() {
    recorder_.reset();
    server_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Everything a client needs to find this server and no other.
  std::vector<std::string> clientEnv() const {
    return {"XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "PULSE_RUNTIME_PATH=" + (dir_ / "runtime/pulse").string(),
            "PULSE_SERVER=unix:" + socket().string(), "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string(),
            "HOME=" + (dir_ / "home").string(), "PULSE_STATE_PATH=" + (dir_ / "state").string()};
  }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    auto e = childEnvironment(clientEnv());
    for (auto& x : extra) e.push_back(std::move(x));
    return e;
  }

  // Starts the server (and records its monitor from then on); the reason it cannot, if it cannot.
  std::optional<std::string> start() {
    if (dir_.empty()) return "no temporary folder";
    const std::string pulseaudio = which("pulseaudio"), parec = which("parec");
    if (pulseaudio.empty() || parec.empty()) return "pulseaudio or parec is not installed (scripts/install-deps)";
    std::error_code ignored;
    fs::remove(socket(), ignored);
    // --system=false with the flags that keep it from looking for a session; it
    // warns as root but runs.
    server_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{pulseaudio, "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                                 "--disallow-exit", "--use-pid-file=false", "--log-target=stderr",
                                 "--log-level=error", "-F", (dir_ / "server.pa").string()},
        env());
    const auto deadline = PulseClock::now() + std::chrono::seconds(5);
    while (PulseClock::now() < deadline && !tool({"pactl", "info"})) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!tool({"pactl", "info"})) return "the private pulseaudio server did not start";
    answeredAt_ = PulseClock::now();
    record();
    return std::nullopt;
  }
  // Records the sink's monitor into a new file from now on.
  void record() {
    recorder_.reset();
    recordings_++;
    recorder_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{which("parec"), "-d", "speakers.monitor", "--format=s16le", "--channels=1",
                                 "--rate=48000", "--latency-msec=10"},
        env(), recording());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The sink goes away, as when its module is unloaded, and comes back.
  bool unloadSink() const { return tool({"pactl", "unload-module", "module-null-sink"}); }
  bool loadSink() const {
    return tool({"pactl", "load-module", "module-null-sink", "sink_name=speakers", "rate=48000", "norewinds=1"}) &&
           tool({"pactl", "set-default-sink", "speakers"});
  }
  void kill() {
    recorder_.reset();
    server_.reset();
  }
  // When the server last started to answer.
  PulseClock::time_point answeredAt() const { return answeredAt_; }
  void stop() const { server_->signal(SIGSTOP); }
  void resume() const { server_->signal(SIGCONT); }

  // Runs a client tool of the server's (pactl) to its end; whether it succeeded.
  bool tool(std::vector<std::string> argv) const {
    argv[0] = which(argv[0]);
    ToolProcess c(argv, env());
    const auto deadline = PulseClock::now() + std::chrono::seconds(5);
    while (c.running() && PulseClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c.succeeded();
  }

  // The recording of the current server, from sample from on.
  std::vector<std::int16_t> recorded(std::size_t from = 0) const {
    const std::string bytes = pulse_detail::readWhole(recording());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    if (from >= samples.size()) return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()};
  }
  std::size_t recordedSize() const {
    std::error_code e;
    const auto size = fs::file_size(recording(), e);
    return e ? 0 : static_cast<std::size_t>(size / 2);
  }

 private:
  fs::path socket() const { return dir_ / "runtime/pulse/native"; }
  fs::path recording() const { return dir_ / ("monitor" + std::to_string(recordings_) + ".raw"); }

  fs::path dir_;
  int recordings_ = 0;
  PulseClock::time_point answeredAt_{};
  std::unique_ptr<ToolProcess> server_, recorder_;
};

}  // namespace sfx::e2e
