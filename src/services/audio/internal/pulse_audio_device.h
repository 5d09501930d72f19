#pragma once
// The sound output straight through a PulseAudio server (or PipeWire's
// pulse server): mono, signed 16-bit, one stream on the default sink, run in
// the program's own event loop. The server asks for a request's worth at a
// time and the program's thread writes it; between sounds the stream rests
// corked and empty, and a sound starts by uncorking it with its onset as the
// first data. A key's cut fades out what the server still holds.
#include <memory>

#include "services/audio/internal/audio_device.h"

namespace sfx {

class PulseAudioOpener final : public AudioDeviceOpener {
 public:
  // A stream on the server PULSE_SERVER or the session names. It fails as
  // absent() when there is no server at all.
  std::unique_ptr<AudioDevice> open(EventLoop& loop, int sampleRateHz, SampleSource& source,
                                    const DeviceTimings& timings, std::function<void()> changed) override;
};

}  // namespace sfx
