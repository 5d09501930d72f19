#pragma once
// The system's sound output through SDL in queue mode: mono, signed 16-bit.
#include <SDL.h>

#include <memory>

#include "services/audio/internal/audio_device.h"
#include "services/pc/result.h"

namespace sfx {

class SdlAudioDevice final : public AudioDevice {
 public:
  // Opens the audio subsystem only (no display needed) and the default output,
  // honouring SDL_AUDIODRIVER. The error is SDL's reason.
  static Result<std::unique_ptr<SdlAudioDevice>> open(int sampleRateHz, int periodSamples);
  ~SdlAudioDevice() override;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  void queue(std::span<const std::int16_t> samples) override;
  std::int64_t unplayedSamples() override;
  std::int64_t periodSamples() const override { return periodSamples_; }
  bool lost() override;

 private:
  SdlAudioDevice(SDL_AudioDeviceID id, std::int64_t periodSamples)
      : id_(id), periodSamples_(periodSamples) {}

  SDL_AudioDeviceID id_;
  std::int64_t periodSamples_;
};

// Keeps ALSA's and SDL's own messages off the terminal, for the life of the process.
void silenceAudioLibraryDiagnostics();

}  // namespace sfx
