#pragma once
// Stands in for the sound device while none takes samples: "plays" what is
// queued at real time from the moment it is queued, so effects keep their pace
// in silence against the monotonic clock.
#include <cstdint>
#include <span>

#include "services/pc/time_units.h"

namespace sfx {

class SilentAudioDevice {
 public:
  explicit SilentAudioDevice(int sampleRateHz);

  void queue(std::span<const std::int16_t> samples);
  std::int64_t unplayedSamples();

 private:
  int sampleRateHz_;
  Micros playedUntilUs_ = 0;  // on the monotonic clock
};

}  // namespace sfx
