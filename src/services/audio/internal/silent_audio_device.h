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
  SilentAudioDevice(int sampleRateHz, std::int64_t periodSamples);

  void queue(std::span<const std::int16_t> samples);
  std::int64_t unplayedSamples();
  std::int64_t periodSamples() const { return periodSamples_; }

 private:
  int sampleRateHz_;
  std::int64_t periodSamples_;
  Micros playedUntilUs_ = 0;  // on the monotonic clock
};

}  // namespace sfx
