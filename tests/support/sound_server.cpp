/*
 * Carries what both kinds of server share: the environment their clients run in, the client tools,
 * and the recording of the sink's monitor. env() lays the derived class's clientEnv() into a child
 * environment, and toolOutput() and record() both run under it. record() moves a counter on, and
 * recorded() and recordedSize() read whichever file that counter names.
 */
#include "sound_server.h"

#include <unistd.h>

#include <cstring>
#include <thread>

#include "pipewire_server.h"
#include "process_env.h"
#include "pulse_server.h"
#include "read_file.h"
#include "run_process.h"

namespace sfx::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string_view nameOf(SoundServerKind kind) {
  switch (kind) {
    case SoundServerKind::PulseAudio: return "PulseAudio";
    case SoundServerKind::PipeWire: return "PipeWire";
  }
  return "?";
}

// The folders are tried in this order and the first hit wins; PATH plays no part.
std::string toolPath(std::string_view tool) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / tool;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

std::unique_ptr<SoundServer> makeSoundServer(SoundServerKind kind) {
  if (kind == SoundServerKind::PipeWire) return std::make_unique<PipeWireServer>();
  return std::make_unique<PulseServer>();
}

SoundServer::SoundServer(std::string_view prefix) : dir_(prefix) {}

std::vector<std::string> SoundServer::env(const std::vector<std::string>& extra) const {
  auto e = clientEnv();
  e.insert(e.end(), extra.begin(), extra.end());
  return childEnvironment(e);
}

// argv must hold at least the tool's bare name, which is replaced by its full path. Output is
// dropped when the status is not 0.
std::optional<std::string> SoundServer::toolOutput(std::vector<std::string> argv) const {
  argv[0] = toolPath(argv[0]);
  if (argv[0].empty()) return std::nullopt;
  ProcessOptions options;
  options.argv = std::move(argv);
  options.env = env();
  options.timeout = milliseconds(5000);
  auto result = runProcess(options);
  if (result.status != 0) return std::nullopt;
  return std::move(result.out);
}

// The deadline is checked after the question, so even a zero timeout asks once.
bool SoundServer::answersWithSink(milliseconds timeout) {
  const auto deadline = ServerClock::now() + timeout;
  for (;;) {
    const auto info = toolOutput({"pactl", "info"});
    // The newline in the pattern keeps a sink called "speakers2" from matching.
    if (info && info->find("Default Sink: speakers\n") != std::string::npos) return true;
    if (ServerClock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// The count is 0 until the first record(), which writes monitor1.raw.
fs::path SoundServer::recording() const { return dir() / ("monitor" + std::to_string(recordings_) + ".raw"); }

void SoundServer::record() {
  recorder_.reset();
  recordings_++;
  // A short latency, so that a sample is in the file soon after the sink played it.
  RunningOptions options;
  options.argv = {toolPath("parec"), "-d", "speakers.monitor", "--raw", "--format=s16le", "--channels=1",
                  "--rate=48000", "--latency-msec=10"};
  options.env = env();
  options.stdoutPath = recording();
  recorder_ = std::make_unique<RunningProcess>(options);
  // A fixed wait for parec to connect; what the sink plays before that is not recorded.
  std::this_thread::sleep_for(milliseconds(200));
}

void SoundServer::stopRecording() { recorder_.reset(); }

std::vector<std::int16_t> SoundServer::recorded(std::size_t from) const {
  const std::string bytes = readFile(recording());
  const std::size_t size = bytes.size() / 2;
  // Also keeps size - from from wrapping below zero.
  if (from >= size) return {};
  std::vector<std::int16_t> samples(size - from);
  // from counts samples, so with 9 bytes (4 samples) and from 3 the copy starts at byte 6 and
  // takes one sample; the odd byte is left.
  std::memcpy(samples.data(), bytes.data() + from * 2, samples.size() * 2);
  return samples;
}

std::size_t SoundServer::recordedSize() const {
  std::error_code e;
  // The error_code form makes a file not there yet count as 0 samples instead of throwing.
  const auto size = fs::file_size(recording(), e);
  return e ? 0 : static_cast<std::size_t>(size / 2);
}

}  // namespace sfx::test
