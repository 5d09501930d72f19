#pragma once
// A sound server of a test's own, with one null sink ("speakers") recorded
// from its monitor: started in a temporary folder where nothing else can find
// it, killed, stalled, restarted, or started only after the program. Several
// may run side by side. The same calls drive PulseAudio and PipeWire (through
// pipewire-pulse), so a test is written once for both.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "running_process.h"
#include "temp_dir.h"

namespace sfx::test {

using ServerClock = std::chrono::steady_clock;

enum class SoundServerKind { PulseAudio, PipeWire };

std::string_view nameOf(SoundServerKind kind);
inline void PrintTo(SoundServerKind kind, std::ostream* os) { *os << nameOf(kind); }

class SoundServer {
 public:
  virtual ~SoundServer() = default;
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  virtual SoundServerKind kind() const = 0;

  // Starts the server, or starts it again after kill(), and records its
  // monitor from then on; the reason it cannot, if it cannot.
  virtual std::optional<std::string> start() = 0;
  // Every process of the server killed and gone, so that start() may follow at once.
  virtual void kill() = 0;
  // The whole server stopped (SIGSTOP) and continued: it hangs, answering no one.
  virtual void stall() = 0;
  virtual void resume() = 0;
  // The sink stops taking sound and starts again while the server still
  // answers: a suspend of the sink on PulseAudio; on PipeWire, which does not
  // suspend a sink in use, the graph's process stopped.
  virtual bool suspendSink(bool suspended) = 0;
  // The sink goes away and comes back, as when its module is unloaded.
  virtual bool unloadSink() = 0;
  virtual bool loadSink() = 0;

  // Everything a client needs to find this server and no other.
  virtual std::vector<std::string> clientEnv() const = 0;
  // The environment of a program under test (childEnvironment) for this server, extra on top.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
  // Environment entries that take a program through SDL's own driver for this server.
  virtual std::vector<std::string> sdlDriverEnv() const = 0;

  // Pins the graph's quantum (the samples a server processes at once) for a
  // test that measures against it; nothing on a server without one.
  virtual std::optional<int> pinGraphQuantum(int samples) = 0;

  // The level of a full-scale mono tone in the monitor's recording: parec's
  // mono mix of the stereo monitor comes out louder on pipewire-pulse.
  virtual double monitorGain() const = 0;

  // Records the sink's monitor into a new file from now on; stops the recording before.
  void record();
  void stopRecording();
  // The current recording, from sample from on, and its length in samples.
  std::vector<std::int16_t> recorded(std::size_t from = 0) const;
  std::size_t recordedSize() const;

  // When the server last started to answer.
  ServerClock::time_point answeredAt() const { return answeredAt_; }

  // Runs a client tool (pactl, pw-cli: found in the system's folders) to its
  // end against this server; what it wrote on standard output, or nothing if it failed.
  std::optional<std::string> toolOutput(std::vector<std::string> argv) const;
  bool tool(std::vector<std::string> argv) const { return toolOutput(std::move(argv)).has_value(); }

 protected:
  explicit SoundServer(std::string_view prefix);
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Waits until pactl info names the sink as the default; whether it came in time.
  bool answersWithSink(std::chrono::milliseconds timeout);
  void noteAnswered() { answeredAt_ = ServerClock::now(); }

 private:
  std::filesystem::path recording() const;

  TempDir dir_;
  int recordings_ = 0;
  ServerClock::time_point answeredAt_{};
  std::unique_ptr<RunningProcess> recorder_;
};

// A tool's path in the system's folders, or empty if it is not installed.
std::string toolPath(std::string_view tool);

std::unique_ptr<SoundServer> makeSoundServer(SoundServerKind kind);

}  // namespace sfx::test
