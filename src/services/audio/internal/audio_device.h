#pragma once
// Where finished samples go: a sound device, or a silent model of one.
#include <cstdint>
#include <span>

namespace sfx {

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual void queue(std::span<const std::int16_t> samples) = 0;
  // Samples queued that the device has not taken yet.
  virtual std::int64_t unplayedSamples() = 0;
  // The device takes samples in blocks of this size, one block per block's duration.
  virtual std::int64_t periodSamples() const = 0;
  // Whether the device has stopped for good (unplugged, server gone): nothing will drain.
  virtual bool lost() { return false; }
};

}  // namespace sfx
