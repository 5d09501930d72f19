#pragma once
// The system's sound output: a PulseAudio server straight, when one answers
// (SDL would pick it first too), and otherwise whatever SDL finds, honouring
// SDL_AUDIODRIVER.
#include "services/audio/internal/audio_device.h"

namespace sfx {

class SystemAudioOpener final : public AudioDeviceOpener {
 public:
  Result<std::unique_ptr<AudioDevice>> open(int sampleRateHz, int periodSamples,
                                            std::shared_ptr<SampleSource> source) override;
};

}  // namespace sfx
