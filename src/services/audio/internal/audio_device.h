#pragma once
// A sound device that pulls its samples, on a thread of its own, from a source;
// and what opens one. Opening and closing (destroying) may block for as long as
// the sound system likes: only the device keeper's thread does either.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "services/pc/result.h"

namespace sfx {

// How long a key's cut takes to fade out what still sounds: 1 ms at 48 kHz.
inline constexpr std::int64_t kCutFadeSamples = 48;

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Called by the device's thread with out one or more whole periods long:
  // fills it all. Returns where the queued sound in it ends (what follows is
  // silence put in for want of any).
  virtual std::size_t pull(std::span<std::int16_t> out) = 0;
  // How much a pull would find queued now.
  virtual std::int64_t readySamples() const = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;  // closes the device
  virtual std::int64_t periodSamples() const = 0;
  // Whether the device has stopped for good (unplugged, server gone).
  virtual bool lost() { return false; }
  // Whether it may be closed between sounds and opened again (a file would start over).
  virtual bool mayRest() const { return true; }
  // Fades out at once what it has handed on to the sound system and not yet
  // played, where it can; if it does, it calls taken() first, before it pulls
  // again (what is queued up to the cut then needs no fade of its own). Called
  // on the keeper's thread, never blocks.
  virtual void fadeOutHandedOn(const std::function<void()>& /*taken*/) {}
  // Sound is queued after a rest: pulls it at once, where it can, and plays it
  // in place of the silence handed on and not yet played. Called on the
  // keeper's thread, never blocks.
  virtual void playOnsetNow() {}
};

class AudioDeviceOpener {
 public:
  virtual ~AudioDeviceOpener() = default;
  // A device that starts pulling from source at once; the error is the system's reason.
  virtual Result<std::unique_ptr<AudioDevice>> open(int sampleRateHz, int periodSamples,
                                                    std::shared_ptr<SampleSource> source) = 0;
};

}  // namespace sfx
