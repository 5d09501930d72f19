#include "services/audio/internal/sdl_audio_device.h"

#include <alsa/asoundlib.h>

#include <string>

namespace sfx {

namespace {

// ALSA reports a missing device on standard error, which would land on the screen.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void ignoreSdlLog(void*, int, SDL_LogPriority, const char*) {}

}  // namespace

void silenceAudioLibraryDiagnostics() {
  snd_lib_error_set_handler(&ignoreAlsaError);
  SDL_LogSetOutputFunction(&ignoreSdlLog, nullptr);
}

Result<std::unique_ptr<SdlAudioDevice>> SdlAudioDevice::open(int sampleRateHz, int periodSamples) {
  silenceAudioLibraryDiagnostics();
  SDL_SetHint(SDL_HINT_APP_NAME, "speakerfx");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "speakerfx");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Error{SDL_GetError()};
  SDL_AudioSpec wanted{};
  wanted.freq = sampleRateHz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = static_cast<Uint16>(periodSamples);
  wanted.callback = nullptr;  // queue mode
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to the device's own format if it must.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (id == 0) {
    std::string reason = SDL_GetError();
    if (reason.empty()) reason = "no audio device could be opened";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Error{std::move(reason)};
  }
  SDL_PauseAudioDevice(id, 0);
  const std::int64_t obtainedPeriod = obtained.samples > 0 ? obtained.samples : periodSamples;
  return std::unique_ptr<SdlAudioDevice>(new SdlAudioDevice(id, obtainedPeriod));
}

SdlAudioDevice::~SdlAudioDevice() {
  SDL_CloseAudioDevice(id_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioDevice::queue(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  SDL_QueueAudio(id_, samples.data(), static_cast<Uint32>(samples.size_bytes()));
}

std::int64_t SdlAudioDevice::unplayedSamples() {
  return static_cast<std::int64_t>(SDL_GetQueuedAudioSize(id_)) /
         static_cast<std::int64_t>(sizeof(std::int16_t));
}

bool SdlAudioDevice::lost() { return SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }

}  // namespace sfx
