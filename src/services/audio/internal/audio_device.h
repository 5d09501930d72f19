#pragma once
// A sound device as the program's thread sees it, and what opens one. Every
// call here is made on the program's thread and returns at once: a device
// whose sound system blocks (SDL's open and close) does that on a thread of
// its own, and a device that runs in the program's event loop (PulseAudio)
// works there between the program's own waits.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "services/pc/result.h"
#include "services/pc/time_units.h"

namespace sfx {

class EventLoop;

// The unit an onset comes in: after a rest, sound starts with a whole one (8 ms at 48 kHz).
inline constexpr std::int64_t kPeriodSamples = 384;

// The samples the program has made and no device has taken yet.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Moves up to out.size() samples into out; returns how many.
  virtual std::size_t take(std::span<std::int16_t> out) = 0;
  virtual std::int64_t readySamples() const = 0;
};

// How long things may take before they count as a fault.
struct DeviceTimings {
  Micros stallUs = 100 * kMicrosPerMilli;      // no take for this long while playing: the device stopped
  Micros notTakingUs = 40 * kMicrosPerMilli;   // no take for this long: pace by the clock, drop what is queued
  Micros startLimitUs = 2 * kMicrosPerSecond;  // a device asked to play that never takes is dropped
  Micros startGraceUs = 250 * kMicrosPerMilli; // an onset waits this long for a device to start, then goes on in silence
  Micros hangUs = kMicrosPerSecond;            // an open this long: the server does not answer
  Micros retryUs = kMicrosPerSecond;           // between attempts, after the first one at once
  Micros closeIdleAfterUs = 150 * kMicrosPerMilli;  // a device that must close to rest does so after this long idle
  Micros exitWaitUs = 300 * kMicrosPerMilli;   // how long the end waits for a close on another thread
};

class AudioDevice {
 public:
  enum class Phase { Opening, Open, Failed };

  virtual ~AudioDevice() = default;  // never blocks
  virtual Phase phase() const = 0;
  // Why it failed (once Failed), in the user's words.
  virtual std::string failure() const = 0;
  // Failed because there is no such sound system here at all: the next one is tried at once.
  virtual bool absent() const { return false; }
  // What it takes at once, in samples.
  virtual std::int64_t blockSamples() const = 0;
  // Whether it takes samples at its own pace now; Starting after play() until it does.
  enum class Take { Taking, Starting, NotTaking };
  virtual Take take(Micros nowUs) const = 0;
  // Why an open device is no use any more, if it is not.
  virtual std::optional<std::string> fault(Micros nowUs) const = 0;

  // Sound is wanted: start with what the source holds as the first data, once
  // a whole period of it is there.
  virtual void play() = 0;
  // No sound is wanted for now: play out what was handed on, then stop asking.
  virtual void rest() = 0;
  // A key stopped the sound: what was handed on and not heard fades out within
  // a millisecond (cutFadeSamples); the source has been emptied already.
  virtual void cut() = 0;
  // The source holds more: hand on what there is room for.
  virtual void queued() = 0;
  // When it will next have room without telling the loop (a device whose
  // thread takes at its own pace); EventLoop::kNever when its taking is an
  // event in the loop.
  virtual Micros nextRoomUs(Micros nowUs) const = 0;
  // Whether it should be closed while the menu waits (a driver that keeps
  // writing silence when paused) rather than only rested.
  virtual bool closeToRest() const { return false; }
  // Whether it may be closed at all between sounds (a file would start over).
  virtual bool mayClose() const { return true; }
};

class AudioDeviceOpener {
 public:
  virtual ~AudioDeviceOpener() = default;
  // A device on its way: Opening now, Open or Failed later; it calls changed()
  // (from the loop, never from within a call of ours) when its phase or fault
  // may have changed. It takes from source, which outlives it.
  virtual std::unique_ptr<AudioDevice> open(EventLoop& loop, int sampleRateHz, SampleSource& source,
                                            const DeviceTimings& timings, std::function<void()> changed) = 0;
  // At the end: waits up to limitUs for closes left to other threads.
  virtual void waitForCloses(Micros /*limitUs*/) {}
};

}  // namespace sfx
