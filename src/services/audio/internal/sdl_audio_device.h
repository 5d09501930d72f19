#pragma once
// The system's sound output through SDL in callback mode: mono, signed 16-bit.
#include <memory>

#include "services/audio/internal/audio_device.h"

namespace sfx {

// Opens the audio subsystem only (no display needed) and the default output,
// honouring SDL_AUDIODRIVER. Each device brings the subsystem up and takes it
// down again, so a sound server that appears later is found by the next open.
class SdlAudioOpener final : public AudioDeviceOpener {
 public:
  Result<std::unique_ptr<AudioDevice>> open(int sampleRateHz, int periodSamples,
                                            std::shared_ptr<SampleSource> source) override;
};

// Keeps ALSA's and SDL's own messages off the terminal, for the life of the process.
void silenceAudioLibraryDiagnostics();

}  // namespace sfx
