#pragma once
// The speaker on the system's sound output, with virtual time paced against it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/pc/time_units.h"
#include "services/synth/voice_settings.h"

namespace sfx {

// Virtual time maps 1:1 onto the sample stream. pace() lets it run at most about
// 20 ms ahead of what the device has played and sleeps (in one go) when it is
// further ahead; after the device has run dry it simply runs on without sleeping
// until it is ahead again.
class AudioOutput {
 public:
  // Opens the default sound output through SDL (honouring SDL_AUDIODRIVER). Never
  // fails: without a device the output keeps the same pace in silence against the
  // monotonic clock, and failureReason() says why.
  static std::unique_ptr<AudioOutput> open(const VoiceSettings& voice);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // How pacing sleeps: by default a plain sleep; the terminal program sleeps in
  // poll() instead, so keys and signals are read the moment they arrive. A
  // sleeper may return early.
  using Sleeper = std::function<void(Micros)>;
  void setSleeper(Sleeper sleeper);

  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor);
  // Virtual time has reached nowUs: queue what is final, in batches, and sleep
  // while more than the lead is queued but unplayed.
  void pace(Micros nowUs);
  // The program is about to wait for a key: queue everything up to nowUs (and the
  // synth's tail when the speaker is silent), without sleeping. The device may then run dry.
  void idle(Micros nowUs);

  bool silent() const;
  const std::string& failureReason() const;

 private:
  class Stream;
  explicit AudioOutput(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

}  // namespace sfx
