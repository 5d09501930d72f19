/*
 * Runs a private sound server as child processes, with their sockets, settings, home and logs
 * under dir(). start() brings up the D-Bus session, then pipewire, then WirePlumber and
 * pipewire-pulse, and returns a reason as text when a step fails. kill() ends the three sound
 * processes but leaves the bus, which the next start() reuses if it still runs. The sink methods
 * act on the running server through command-line tools or signals.
 */
#include "pipewire_server.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "process_env.h"

namespace sfx::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The sink's properties, for the server's configuration and for pw-cli.
constexpr const char* kSinkProperties =
    "factory.name = support.null-audio-sink node.name = \"speakers\" node.description = \"Null speakers\" "
    "media.class = \"Audio/Sink\" audio.rate = 48000 audio.position = [ FL FR ] "
    "monitor.channel-volumes = true object.linger = true priority.session = 2000 priority.driver = 2000";

// The condition is tested before the clock, so it gets at least one try even with a zero timeout.
// A slow condition can overrun the deadline, since time is only checked between tries.
bool waitUntil(milliseconds timeout, const auto& done) {
  const auto deadline = ServerClock::now() + timeout;
  while (!done()) {
    if (ServerClock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

}  // namespace

PipeWireServer::PipeWireServer() : SoundServer("speakerfx-pipewire") {
  for (const char* sub : {"runtime", "state", "home", "config/pipewire/pipewire.conf.d"})
    fs::create_directories(dir() / sub);
  // XDG_RUNTIME_DIR is expected to be accessible to its owner alone.
  fs::permissions(dir() / "runtime", fs::perms::owner_all);
  std::ofstream(dir() / "config/pipewire/pipewire.conf.d/50-null-sink.conf")
      << "context.objects = [ { factory = adapter args = { " << kSinkProperties << " } } ]\n";
  // libpulse would otherwise start a PulseAudio of its own when pipewire-pulse is gone.
  std::ofstream(dir() / "client.conf") << "autospawn = no\n";
}

PipeWireServer::~PipeWireServer() {
  // The sound processes go first, while the bus they use is still there.
  kill();
  dbus_.reset();
}

std::string PipeWireServer::missingPackages() {
  std::string missing;
  for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "pw-cli", "dbus-daemon", "pactl", "parec"})
    if (toolPath(tool).empty()) missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing;
}

// Every variable that could lead a client or a server part to another
// server, a desktop session or the user's own files, set to this one's or removed.
std::vector<std::string> PipeWireServer::serverEnv() const {
  const fs::path runtime = dir() / "runtime";
  return {"XDG_RUNTIME_DIR=" + runtime.string(),
          "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
          "XDG_CONFIG_HOME=" + (dir() / "config").string(),
          "XDG_STATE_HOME=" + (dir() / "state").string(),
          "HOME=" + (dir() / "home").string(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string(),
          "PULSE_CLIENTCONFIG=" + (dir() / "client.conf").string(),
          "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string(),
          "PULSE_SERVER",
          "PIPEWIRE_REMOTE",
          "DISPLAY",
          "WAYLAND_DISPLAY"};
}

std::vector<std::string> PipeWireServer::clientEnv() const {
  auto e = serverEnv();
  // serverEnv lists PULSE_SERVER bare, which removes it. environmentWith applies entries in order,
  // so this later one puts the private socket in its place.
  e.push_back("PULSE_SERVER=unix:" + (dir() / "runtime/pulse/native").string());
  return e;
}

std::unique_ptr<RunningProcess> PipeWireServer::run(const std::string& tool) const {
  RunningOptions options;
  options.argv = {toolPath(tool)};
  options.env = environmentWith(serverEnv());
  options.stderrPath = dir() / (tool + ".log");
  return std::make_unique<RunningProcess>(options);
}

std::optional<std::string> PipeWireServer::startSession() {
  if (dbus_ && dbus_->running()) return std::nullopt;
  const fs::path bus = dir() / "runtime/bus";
  std::error_code ignored;
  // A socket file left by an earlier daemon would satisfy the wait below before the new one is
  // listening.
  fs::remove(bus, ignored);
  RunningOptions options;
  options.argv = {toolPath("dbus-daemon"), "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()};
  options.env = environmentWith(serverEnv());
  options.stderrPath = dir() / "dbus.log";
  dbus_ = std::make_unique<RunningProcess>(options);
  if (!waitUntil(milliseconds(5000), [&] { return fs::exists(bus); })) return "the private D-Bus session did not start";
  return std::nullopt;
}

std::optional<std::string> PipeWireServer::start() {
  if (const auto missing = missingPackages(); !missing.empty())
    return "not installed: " + missing + " (scripts/install-deps pipewire)";
  // Makes start() usable as a restart: whatever still runs is ended before its socket files are
  // removed.
  kill();
  // WirePlumber exits without a session bus.
  if (auto why = startSession()) return why;
  std::error_code ignored;
  for (const char* stale : {"runtime/pipewire-0", "runtime/pulse/native"}) fs::remove(dir() / stale, ignored);
  pipewire_ = run("pipewire");
  // An answer from pw-cli shows that the server is accepting clients, which the mere existence of
  // its socket would not. The two processes started next connect to it.
  if (!waitUntil(milliseconds(5000), [&] { return tool({"pw-cli", "info", "0"}); }))
    return "the private pipewire did not start";
  wireplumber_ = run("wireplumber");
  pulse_ = run("pipewire-pulse");
  if (!answersWithSink(milliseconds(10000))) return "the private pipewire-pulse did not offer the null sink";
  noteAnswered();
  record();
  return std::nullopt;
}

void PipeWireServer::kill() {
  // The recording ends before the server it listens to is taken away.
  stopRecording();
  // Each one gone (reaped) before the next start, or the new one finds the old one's socket in use.
  pulse_.reset();
  wireplumber_.reset();
  pipewire_.reset();
}

void PipeWireServer::stall() {
  // Processes not started yet, or already dropped by kill(), are null and skipped. The bus daemon
  // is not stopped.
  for (const auto* p : {&pipewire_, &wireplumber_, &pulse_})
    if (*p) (*p)->signal(SIGSTOP);
}

void PipeWireServer::resume() {
  for (const auto* p : {&pipewire_, &wireplumber_, &pulse_})
    if (*p) (*p)->signal(SIGCONT);
}

bool PipeWireServer::suspendSink(bool suspended) {
  if (!pipewire_) return false;
  // Only the pipewire process is stopped here, unlike stall(): pipewire-pulse keeps running while
  // the graph behind it stands still.
  pipewire_->signal(suspended ? SIGSTOP : SIGCONT);
  return true;
}

std::optional<int> PipeWireServer::pinGraphQuantum(int samples) {
  // Else the client asking for the lowest latency sets it (256 with the monitor's recorder).
  if (!tool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(samples)})) return std::nullopt;
  return samples;
}

bool PipeWireServer::unloadSink() {
  // pipewire-pulse numbers a sink by its PipeWire object id.
  const auto sinks = toolOutput({"pactl", "list", "short", "sinks"});
  if (!sinks) return false;
  std::istringstream lines(*sinks);
  // Each line starts with the id and the name; getline discards the remainder so that the next
  // read begins at a new id. A line starting "53 speakers" leads to "pw-cli destroy 53".
  for (std::string id, name, rest; lines >> id >> name && std::getline(lines, rest);)
    if (name == "speakers") return tool({"pw-cli", "destroy", id});
  return false;
}

bool PipeWireServer::loadSink() {
  // object.linger in the properties keeps the node alive after pw-cli exits. Success also requires
  // that the sink is seen to be back within five seconds.
  return tool({"pw-cli", "create-node", "adapter", std::string("{ ") + kSinkProperties + " }"}) &&
         answersWithSink(milliseconds(5000));
}

}  // namespace sfx::test
