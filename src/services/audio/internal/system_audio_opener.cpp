#include "services/audio/internal/system_audio_opener.h"

#include <cstdlib>
#include <string_view>

#include "services/audio/internal/pulse_audio_device.h"
#include "services/audio/internal/sdl_audio_device.h"

namespace sfx {

Result<std::unique_ptr<AudioDevice>> SystemAudioOpener::open(int sampleRateHz, int periodSamples,
                                                             std::shared_ptr<SampleSource> source) {
  const char* asked = std::getenv("SDL_AUDIODRIVER");
  const bool pulseFirst = asked == nullptr || *asked == '\0' || std::string_view(asked) == "pulseaudio";
  // A server that answers gets a stream of ours: SDL's driver for it crashes on
  // a server without an output and blocks for a minute on one that hangs.
  if (pulseFirst)
    if (auto opened = openPulseStream(sampleRateHz, periodSamples, source)) return std::move(*opened);
  // No server: SDL looks for the other sound systems, or says why not.
  return SdlAudioOpener().open(sampleRateHz, periodSamples, std::move(source));
}

}  // namespace sfx
