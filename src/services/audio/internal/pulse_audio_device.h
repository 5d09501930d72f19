#pragma once
// The sound output straight through a PulseAudio server: mono, signed 16-bit,
// one stream on the default sink. The server asks for a period at a time, so
// the client wakes once per period and no more; SDL's driver for the same
// server asks for a quarter of its buffer at a time and wakes about eight
// times as often.
#include <memory>

#include "services/audio/internal/audio_device.h"

namespace sfx {

// The stream's buffer on the server, in periods: what is written ahead of
// what is played, so that a late wake does not leave a hole.
inline constexpr int kPulseBufferPeriods = 2;

class PulseAudioOpener final : public AudioDeviceOpener {
 public:
  Result<std::unique_ptr<AudioDevice>> open(int sampleRateHz, int periodSamples,
                                            std::shared_ptr<SampleSource> source) override;
};

}  // namespace sfx
