#pragma once
// How the square is heard: a speaker model between the step buffer and the
// volume. Samples stay in units of A (the square's level).
#include <memory>
#include <span>

#include "services/synth/voice_settings.h"

namespace sfx {

class Voice {
 public:
  virtual ~Voice() = default;
  // The next samples, in place.
  virtual void shape(std::span<double> samples) = 0;
  // How long, in samples, the voice still sounds once its input is silent.
  virtual int ringDownSamples() const = 0;
  // Forgets whatever still rings: the voice at rest, as before its first sample.
  virtual void rest() = 0;
};

std::unique_ptr<Voice> makeVoice(SpeakerModel model, int sampleRateHz);

}  // namespace sfx
