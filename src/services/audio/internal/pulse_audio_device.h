#pragma once
// The sound output straight through a PulseAudio server: mono, signed 16-bit,
// one stream on the default sink. The server asks for a period at a time, so
// the client wakes once per period and no more (SDL's driver for the same
// server is asked for a quarter of its buffer at a time and woke about eight
// times as often). A key's cut fades out what the server still holds.
#include <memory>

#include "services/audio/internal/audio_device.h"

namespace sfx {

class PulseAudioOpener final : public AudioDeviceOpener {
 public:
  Result<std::unique_ptr<AudioDevice>> open(int sampleRateHz, int periodSamples,
                                            std::shared_ptr<SampleSource> source) override;
};

}  // namespace sfx
