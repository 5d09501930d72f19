#pragma once
// What a sound server says about itself while the program plays: the sink's
// latency and state (pactl list sinks), the program's stream (pactl list
// sink-inputs), PipeWire's graph quantum (pw-top's table), and which
// processes are the server's.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sfx::test {

struct SinkReading {
  std::string state;  // RUNNING, IDLE, SUSPENDED
  double latencyMs = 0, configuredMs = 0;
};

// The sink of that name in the output of `pactl list sinks`.
std::optional<SinkReading> sinkReading(std::string_view pactlListSinks, std::string_view sink);

struct StreamReading {
  double bufferLatencyMs = 0, sinkLatencyMs = 0;  // as PulseAudio gives them (pipewire-pulse: 0)
  std::string nodeLatency;                        // pipewire-pulse's, "1536/48000"
  // The buffer the server made, in ms, where it says (pipewire-pulse); 0 where not.
  double tlengthMs = 0, minreqMs = 0, prebufMs = 0;
};

// The playback stream of the program of that name (application.process.binary)
// in the output of `pactl list sink-inputs`.
std::optional<StreamReading> streamReading(std::string_view pactlListSinkInputs, std::string_view binary);

// The quantum (samples) of the driver node of that name, in the rows of
// pw-top's table (S ID QUANT RATE ... NAME); nothing while it does not run.
std::optional<int> driverQuantum(const std::vector<std::string>& pwTopRows, std::string_view node);

// The processes of these names whose environment holds this exact entry (a
// private server's XDG_RUNTIME_DIR=...): the server's own, no one else's.
std::vector<pid_t> processesWith(const std::vector<std::string>& names, const std::string& envEntry);

}  // namespace sfx::test
