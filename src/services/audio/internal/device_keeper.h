#pragma once
// The sound device's own thread: it opens, watches, drops, reopens and rests
// the device, so the program's thread never waits on the sound system. The
// program's thread talks to it through atomics, a bounded sample ring and a
// mutex that is never held across a call into the sound system.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "services/audio/internal/audio_device.h"
#include "services/audio/internal/sample_ring.h"
#include "services/pc/time_units.h"

namespace sfx {

// How long things may take before they count as a fault.
struct KeeperTimings {
  Micros tickUs = 50 * kMicrosPerMilli;          // how often an open device is looked at: well within a stall
  Micros stallUs = 100 * kMicrosPerMilli;        // no pull for this long: the device stopped
  Micros notTakingUs = 40 * kMicrosPerMilli;     // no pull for this long: pace by the clock, drop what is queued
  Micros startLimitUs = 2 * kMicrosPerSecond;    // an open device that never pulls is dropped
  Micros hangUs = kMicrosPerSecond;              // an open or close this long: the server does not answer
  Micros retryUs = kMicrosPerSecond;             // between attempts, after the first one at once
  Micros restAfterUs = 150 * kMicrosPerMilli;    // dry this long with no sound wanted: close to rest
  Micros exitWaitUs = 300 * kMicrosPerMilli;     // how long the end waits for a close
};

// Whether there is sound, and if not, why; and what happened so far.
struct AudioStatus {
  bool sound = true;
  std::string reason;
};

struct AudioHistory {
  bool everHadSound = false;
  Micros firstSoundAtUs = 0;    // since the output was opened
  std::string startFailure;     // why there was none at first, if there was none
  int losses = 0;               // times sound went away after it had been there
  Micros firstLossAtUs = 0;     // since the output was opened
  std::string firstLossReason;
  bool back = false;            // whether sound was there again at the end (after a loss)
  Micros backAtUs = 0;          // when it last came back
  std::string failureReason;    // why it was missing at the end (or never there)
};

class DeviceKeeper {
 public:
  enum class Phase : int { Resting, Opening, Open, Closing };

  DeviceKeeper(std::unique_ptr<AudioDeviceOpener> opener, int sampleRateHz, int periodSamples,
               std::int64_t ringSamples, KeeperTimings timings = {});
  // Waits a little for the device to close; a close that hangs is left behind.
  ~DeviceKeeper();
  DeviceKeeper(const DeviceKeeper&) = delete;
  DeviceKeeper& operator=(const DeviceKeeper&) = delete;

  // The program's side. The ring is written only by the program's thread.
  SampleRing& ring();
  const SampleRing& ring() const;
  // What is queued now is not to be heard: the device fades it out at its next pull.
  void cutQueued();
  // Samples were queued: after the sound ran dry, the first whole period of
  // them is an onset, which the device may play at once rather than at its next pull.
  void noteQueued();
  // Sound is wanted (an effect plays) or not (the menu waits: the device may rest).
  void wantSound(bool wanted);
  // What the open device takes at once (at least a period): the program keeps
  // that much ready beside its lead. The last device's, while none is open.
  std::int64_t blockSamples() const;
  // How the program should pace right now.
  enum class Take { Playing, Coming, NotTaking };
  Take take(Micros nowUs) const;
  AudioStatus status(Micros nowUs) const;
  AudioHistory history(Micros nowUs) const;
  // Readable when the status may have changed; read it empty with drainWake().
  int wakeFd() const;
  void drainWake();
  // Readable once the device has pulled, after armPullWake(): so that a sleep
  // ends as soon as there is room, not at a guess. armPullWake() says false (and
  // arms nothing) when a pull came since pullsSoFar() said seenPulls.
  int pullFd() const;
  std::int64_t pullsSoFar() const;
  bool armPullWake(std::int64_t seenPulls);
  void pullWakeSeen();
  // When status() could next change without a wake (an open or close that hangs), in µs; -1 never.
  Micros statusDueInUs(Micros nowUs) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace sfx
