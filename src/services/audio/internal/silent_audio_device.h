#pragma once
// Stands in for a sound device when none can be opened: "plays" what is queued
// at real time from the moment it is queued, so effects keep their pace in silence.
#include "services/audio/internal/audio_device.h"
#include "services/pc/time_units.h"

namespace sfx {

class SilentAudioDevice final : public AudioDevice {
 public:
  SilentAudioDevice(int sampleRateHz, std::int64_t periodSamples);

  void queue(std::span<const std::int16_t> samples) override;
  std::int64_t unplayedSamples() override;
  std::int64_t periodSamples() const override { return periodSamples_; }

 private:
  int sampleRateHz_;
  std::int64_t periodSamples_;
  Micros playedUntilUs_ = 0;  // on the monotonic clock
};

// The monotonic clock in microseconds.
Micros monotonicNowUs();

}  // namespace sfx
