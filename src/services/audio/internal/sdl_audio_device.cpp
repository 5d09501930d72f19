#include "services/audio/internal/sdl_audio_device.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace sfx {

namespace {

// ALSA reports a missing device on standard error, which would land on the screen.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void ignoreSdlLog(void*, int, SDL_LogPriority, const char*) {}

class SdlAudioDevice final : public AudioDevice {
 public:
  SdlAudioDevice(SDL_AudioDeviceID id, std::int64_t periodSamples, std::unique_ptr<std::shared_ptr<SampleSource>> source)
      : id_(id), periodSamples_(periodSamples), source_(std::move(source)) {
    // The disk driver writes a file it would truncate when opened again; the dummy one has no sink to rest.
    const char* driver = SDL_GetCurrentAudioDriver();
    mayRest_ = driver == nullptr || (std::string_view(driver) != "disk" && std::string_view(driver) != "dummy");
  }
  ~SdlAudioDevice() override {
    SDL_CloseAudioDevice(id_);  // blocks while a sound server hangs
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  std::int64_t periodSamples() const override { return periodSamples_; }
  bool lost() override { return SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }
  bool mayRest() const override { return mayRest_; }

 private:
  SDL_AudioDeviceID id_;
  std::int64_t periodSamples_;
  std::unique_ptr<std::shared_ptr<SampleSource>> source_;  // what SDL's callback holds on to
  bool mayRest_ = true;
};

void pullFromSource(void* userdata, Uint8* stream, int len) {
  auto& source = *static_cast<std::shared_ptr<SampleSource>*>(userdata);
  source->pull(std::span(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(len) / sizeof(std::int16_t)));
}

}  // namespace

void silenceAudioLibraryDiagnostics() {
  snd_lib_error_set_handler(&ignoreAlsaError);
  SDL_LogSetOutputFunction(&ignoreSdlLog, nullptr);
}

Result<std::unique_ptr<AudioDevice>> SdlAudioOpener::open(int sampleRateHz, int periodSamples,
                                                          std::shared_ptr<SampleSource> source) {
  silenceAudioLibraryDiagnostics();
  SDL_SetHint(SDL_HINT_APP_NAME, "speakerfx");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "speakerfx");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Error{SDL_GetError()};
  auto holder = std::make_unique<std::shared_ptr<SampleSource>>(std::move(source));
  SDL_AudioSpec wanted{};
  wanted.freq = sampleRateHz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = static_cast<Uint16>(periodSamples);
  wanted.callback = &pullFromSource;
  wanted.userdata = holder.get();
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to the device's own format if it must.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (id == 0) {
    std::string reason = SDL_GetError();
    if (reason.empty()) reason = "no audio device could be opened";
    // SDL tries the sound servers first and falls back to ALSA: its error alone would blame ALSA.
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver != nullptr && std::string_view(driver) == "alsa" && std::getenv("SDL_AUDIODRIVER") == nullptr)
      reason = "no sound server answered; " + reason;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Error{std::move(reason)};
  }
  SDL_PauseAudioDevice(id, 0);
  const std::int64_t obtainedPeriod = obtained.samples > 0 ? obtained.samples : periodSamples;
  return std::unique_ptr<AudioDevice>(std::make_unique<SdlAudioDevice>(id, obtainedPeriod, std::move(holder)));
}

}  // namespace sfx
