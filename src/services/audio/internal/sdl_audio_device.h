#pragma once
// The system's sound output through SDL in callback mode: mono, signed 16-bit.
// SDL's open and close may block for as long as its driver likes, so each is
// done on a thread of the device's own; its callback thread shares with the
// program's thread one single-producer ring and a few flags, nothing else.
#include <memory>

#include "services/audio/internal/audio_device.h"

namespace sfx {

// Opens the audio subsystem only (no display needed) and the default output,
// honouring SDL_AUDIODRIVER. Each device brings the subsystem up and takes it
// down again, so a sound server that appears later is found by the next open.
class SdlAudioOpener final : public AudioDeviceOpener {
 public:
  SdlAudioOpener();
  ~SdlAudioOpener() override;
  std::unique_ptr<AudioDevice> open(EventLoop& loop, int sampleRateHz, SampleSource& source,
                                    const DeviceTimings& timings, std::function<void()> changed) override;
  void waitForCloses(Micros limitUs) override;

  struct Closes;  // the devices' threads that have yet to close

 private:
  std::shared_ptr<Closes> closes_;
};

// Keeps ALSA's and SDL's own messages off the terminal, for the life of the process.
void silenceAudioLibraryDiagnostics();

}  // namespace sfx
