#include "pulse_server.h"

#include <signal.h>

#include <chrono>
#include <fstream>

namespace sfx::test {

namespace fs = std::filesystem;

PulseServer::PulseServer() : SoundServer("speakerfx-pulse") {
  fs::create_directories(dir() / "runtime");
  fs::create_directories(dir() / "home");
  fs::permissions(dir() / "runtime", fs::perms::owner_all);
  std::ofstream(dir() / "client.conf") << "autospawn = no\n";
  // Without rewinds the null sink starts a new stream at once; with them it
  // first sleeps out its latency (0.5 to 2 s measured), which no real sink does.
  std::ofstream(dir() / "server.pa") << "load-module module-null-sink sink_name=speakers rate=48000 norewinds=1\n"
                                        "load-module module-native-protocol-unix auth-anonymous=1\n"
                                        "set-default-sink speakers\n";
}

PulseServer::~PulseServer() { kill(); }

std::vector<std::string> PulseServer::clientEnv() const {
  return {"XDG_RUNTIME_DIR=" + (dir() / "runtime").string(),
          "PULSE_RUNTIME_PATH=" + (dir() / "runtime/pulse").string(),
          "PULSE_SERVER=unix:" + (dir() / "runtime/pulse/native").string(),
          "PULSE_CLIENTCONFIG=" + (dir() / "client.conf").string(),
          "HOME=" + (dir() / "home").string(),
          "PULSE_STATE_PATH=" + (dir() / "state").string()};
}

std::optional<std::string> PulseServer::start() {
  const std::string pulseaudio = toolPath("pulseaudio");
  if (pulseaudio.empty() || toolPath("parec").empty() || toolPath("pactl").empty())
    return "pulseaudio, parec or pactl is not installed (scripts/install-deps test)";
  kill();
  std::error_code ignored;
  fs::remove(dir() / "runtime/pulse/native", ignored);
  // --system=false with the flags that keep it from looking for a session; it
  // warns as root but runs. No pid file: one left by a killed server would
  // make the next refuse to start.
  RunningOptions options;
  options.argv = {pulseaudio, "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
                  "--use-pid-file=false", "--log-target=stderr", "--log-level=error", "-F",
                  (dir() / "server.pa").string()};
  options.env = env();
  options.stderrPath = dir() / "pulseaudio.log";
  server_ = std::make_unique<RunningProcess>(options);
  if (!answersWithSink(std::chrono::seconds(5))) return "the private pulseaudio server did not start";
  noteAnswered();
  record();
  return std::nullopt;
}

void PulseServer::kill() {
  stopRecording();
  server_.reset();
}

void PulseServer::stall() {
  if (server_) server_->signal(SIGSTOP);
}

void PulseServer::resume() {
  if (server_) server_->signal(SIGCONT);
}

bool PulseServer::suspendSink(bool suspended) { return tool({"pactl", "suspend-sink", "speakers", suspended ? "1" : "0"}); }

bool PulseServer::unloadSink() { return tool({"pactl", "unload-module", "module-null-sink"}); }

bool PulseServer::loadSink() {
  return tool({"pactl", "load-module", "module-null-sink", "sink_name=speakers", "rate=48000", "norewinds=1"}) &&
         tool({"pactl", "set-default-sink", "speakers"});
}

}  // namespace sfx::test
