/*
 * Models playback as one deadline on the monotonic clock: queueing moves it back by the samples'
 * duration, and the time left until it, turned back into samples, is what remains unplayed.
 */
#include "services/audio/internal/silent_audio_device.h"

#include <algorithm>

#include "services/events/event_loop.h"

namespace sfx {

SilentAudioDevice::SilentAudioDevice(int sampleRateHz) : sampleRateHz_(sampleRateHz) {}

void SilentAudioDevice::queue(std::span<const std::int16_t> samples) {
  // A dry queue starts playing anew from now.
  playedUntilUs_ = std::max(playedUntilUs_, monotonicNowUs()) +
                   static_cast<Micros>(samples.size()) * kMicrosPerSecond / sampleRateHz_;
}

std::int64_t SilentAudioDevice::unplayedSamples() {
  // Clamped at zero, since the deadline lies in the past once the queue runs dry.
  const Micros leftUs = std::max<Micros>(playedUntilUs_ - monotonicNowUs(), 0);
  return leftUs * sampleRateHz_ / kMicrosPerSecond;
}

}  // namespace sfx
