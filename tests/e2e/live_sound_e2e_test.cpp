// The terminal program against a real PulseAudio: a private server on a null
// sink, started here in a temporary runtime folder and recorded from the sink's
// monitor. The server is killed and restarted, stopped, suspended, and started
// only after the program. Skipped, with the reason, where no server can start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "menu_model.h"
#include "process_env.h"
#include "pty_session.h"

namespace sfx::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kWhiteNoiseRow = 7;

// A child process with its own environment, killed when this goes.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, const std::optional<fs::path>& stdoutPath = {}) {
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
  ~Child() { kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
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

std::string which(const std::string& tool) {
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
    std::ofstream(dir_ / "server.pa") << "load-module module-null-sink sink_name=speakers rate=48000\n"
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
    server_ = std::make_unique<Child>(
        std::vector<std::string>{pulseaudio, "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                                 "--disallow-exit", "--use-pid-file=false", "--log-target=stderr",
                                 "--log-level=error", "-F", (dir_ / "server.pa").string()},
        env());
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline && !tool({"pactl", "info"})) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!tool({"pactl", "info"})) return "the private pulseaudio server did not start";
    recordings_++;
    recorder_ = std::make_unique<Child>(
        std::vector<std::string>{parec, "-d", "speakers.monitor", "--format=s16le", "--channels=1", "--rate=48000",
                                 "--latency-msec=10"},
        env(), recording());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::nullopt;
  }
  void kill() {
    recorder_.reset();
    server_.reset();
  }
  void stop() const { server_->signal(SIGSTOP); }
  void resume() const { server_->signal(SIGCONT); }

  // Runs a client tool of the server's (pactl) to its end; whether it succeeded.
  bool tool(std::vector<std::string> argv) const {
    argv[0] = which(argv[0]);
    Child c(argv, env());
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (c.running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c.succeeded();
  }

  // The recording of the current server, from sample from on.
  std::vector<std::int16_t> recorded(std::size_t from = 0) const {
    const std::string bytes = readFile(recording());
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
  std::unique_ptr<Child> server_, recorder_;
};

bool loud(std::span<const std::int16_t> x) {
  return std::count_if(x.begin(), x.end(), [](std::int16_t v) { return v > 1000 || v < -1000; }) > 100;
}

// Waits until the recording from sample from on holds sound.
bool soundRecordedWithin(PulseServer& server, std::size_t from, PtySession& session, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    session.pump(milliseconds(50));
    if (loud(server.recorded(from))) return true;
  }
  return false;
}

class LiveSound : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = server.start()) GTEST_SKIP() << "no PulseAudio to test against: " << *why;
  }
  SessionOptions options() const {
    SessionOptions o = menuOptions(server.clientEnv());
    o.env.push_back("SDL_AUDIODRIVER=pulseaudio");
    return o;
  }
  // White Noise from the first menu, under way.
  void startWhiteNoise(PtySession& session, MenuModel& model) {
    ASSERT_TRUE(menuShown(session, model));
    session.send(downs(kWhiteNoiseRow - model.highlighted));
    for (int r = model.highlighted + 1; r <= kWhiteNoiseRow; ++r) model.select(r);
    ASSERT_TRUE(menuShown(session, model));
    session.send(kEnter);
  }
  PulseServer server;
};

TEST_F(LiveSound, AKilledServerThatComesBackBringsTheSoundBackMidEffect) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound to begin with";

  server.kill();
  session.pump(milliseconds(1000));
  ASSERT_TRUE(session.running());
  ASSERT_FALSE(server.start()) << "the server did not come back";
  EXPECT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound after the server came back";

  session.send(" ");
  ASSERT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
  EXPECT_NE(session.transcript().find("audio output lost at"), std::string::npos) << session.transcript();
  EXPECT_NE(session.transcript().find(", back at"), std::string::npos) << session.transcript();
  EXPECT_NE(session.transcript().find("effects were silent"), std::string::npos);  // for the second without a server
}

// With the server stopped, keys, q and signals still work at once.
struct StoppedCase {
  const char* name;
  bool byTerm;  // SIGTERM during the effect, or Space then q from the menu
};

class LiveSoundStopped : public LiveSound, public testing::WithParamInterface<StoppedCase> {};

TEST_P(LiveSoundStopped, KeysQAndSignalsStillWork) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000)));
  server.stop();
  session.pump(milliseconds(500));
  if (GetParam().byTerm) {
    session.signal(SIGTERM);
    const auto status = session.waitExit(milliseconds(1500));
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the program with the server stopped";
    EXPECT_EQ(*status, 128 + SIGTERM);
  } else {
    session.send(" ");
    ASSERT_TRUE(menuShown(session, model, milliseconds(1000))) << "the effect did not stop with the server stopped";
    session.send(downs(1));
    model.select(kWhiteNoiseRow + 1);
    ASSERT_TRUE(menuShown(session, model, milliseconds(1000))) << "the menu did not answer with the server stopped";
    session.send("q");
    const auto status = session.waitExit(milliseconds(1500));
    ASSERT_TRUE(status.has_value()) << "q did not end the program with the server stopped";
    EXPECT_EQ(*status, 0);
  }
  EXPECT_FALSE(session.modesNow().altScreen);
  EXPECT_TRUE(sameTermios(session.modesNow().tty, session.termiosAtStart())) << describe(session.modesNow().tty);
  server.resume();
}

INSTANTIATE_TEST_SUITE_P(Endings, LiveSoundStopped,
                         testing::Values(StoppedCase{"SpaceThenQ", false}, StoppedCase{"Sigterm", true}),
                         [](const testing::TestParamInfo<StoppedCase>& param) { return std::string(param.param.name); });

TEST_F(LiveSound, ASuspendedSinkPlaysNothingStaleWhenItResumes) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000)));
  ASSERT_TRUE(server.tool({"pactl", "suspend-sink", "speakers", "1"}));
  session.pump(milliseconds(1000));
  session.send(" ");  // the effect ends while nothing is heard
  ASSERT_TRUE(menuShown(session, model, milliseconds(1000)));
  session.pump(milliseconds(300));
  const std::size_t resumedAt = server.recordedSize();
  ASSERT_TRUE(server.tool({"pactl", "suspend-sink", "speakers", "0"}));
  session.pump(milliseconds(1500));
  const auto after = server.recorded(resumedAt);
  std::size_t firstLoud = 0;
  while (firstLoud < after.size() && after[firstLoud] > -1000 && after[firstLoud] < 1000) ++firstLoud;
  EXPECT_FALSE(loud(after)) << "stale sound played after the sink resumed, from sample " << firstLoud << " of "
                            << after.size();
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
}

TEST_F(LiveSound, AServerThatStartsAfterTheProgramIsPickedUp) {
  server.kill();
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  session.pump(milliseconds(800));
  ASSERT_TRUE(session.running());
  ASSERT_FALSE(server.start());
  EXPECT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound once the server was there";
  session.send(" ");
  ASSERT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
  EXPECT_NE(session.transcript().find("no audio output until"), std::string::npos) << session.transcript();
}

TEST_F(LiveSound, WhileTheMenuWaitsTheStreamIsClosedSoTheSinkMaySuspend) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000)));
  session.send(" ");
  ASSERT_TRUE(menuShown(session, model));
  session.pump(milliseconds(600));
  // No stream of ours is left on the server: pactl lists no sink input.
  const fs::path list = fs::temp_directory_path() / ("speakerfx-inputs-" + std::to_string(::getpid()));
  {
    auto argv = std::vector<std::string>{which("pactl"), "list", "short", "sink-inputs"};
    Child c(argv, server.env(), list);
    while (c.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(readFile(list), "");
  fs::remove(list);
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
}

}  // namespace
}  // namespace sfx::e2e
