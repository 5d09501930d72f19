#pragma once
// The sound device's life, on the program's thread alone: opening it, using
// it, losing it, trying again a while later, and resting it while the menu
// waits. What happened is kept for the title and the line after exit. No
// periodic look: deadlines in the event loop and the device's own notices
// drive it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/audio/audio_status.h"
#include "services/audio/internal/audio_device.h"
#include "services/events/event_loop.h"

namespace sfx {

class DeviceSession {
 public:
  // Openers are tried in order; one whose system is absent hands on to the next at once.
  DeviceSession(EventLoop& loop, std::vector<std::unique_ptr<AudioDeviceOpener>> openers, int sampleRateHz,
                SampleSource& source, const DeviceTimings& timings, std::function<void()> statusChanged);
  // Closes the device; waits up to timings.exitWaitUs for closes left to other threads.
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Sound is wanted (an effect plays) or not (the menu waits: the device may rest).
  void want(bool wanted);
  // Looks at the device now: faults, a finished open.
  void update();
  // The open device, or null.
  AudioDevice* device();
  // How pacing should go right now.
  enum class Take { Playing, Coming, NotTaking };
  Take take(Micros nowUs) const;
  // Until when Coming holds at the latest.
  Micros comingUntilUs() const { return comingSinceUs_ + timings_.startGraceUs; }
  // What the device takes at once; the last device's while none is open.
  std::int64_t blockSamples() const { return blockSamples_; }

  AudioState state(Micros nowUs) const;
  AudioReport report(Micros nowUs) const;

 private:
  // The one place the session's state is named.
  enum class State {
    Idle,     // no device, none wanted
    Opening,  // an attempt is under way
    Open,     // a device plays or rests
    Waiting,  // to try again at retryAtUs_
  };

  void startOpening();
  void opened();
  void drop(const std::string& why);
  void waitToRetry(Micros atUs);
  void noteLoss(const std::string& why, Micros nowUs);
  void noteSound(Micros nowUs);
  bool hung(Micros nowUs) const;
  void play();

  EventLoop& loop_;
  std::vector<std::unique_ptr<AudioDeviceOpener>> openers_;
  const int sampleRateHz_;
  SampleSource& source_;
  const DeviceTimings timings_;
  std::function<void()> statusChanged_;
  EventLoop::Id timer_ = 0;  // the one deadline: a retry, a hang to show, a rest to close

  State state_ = State::Idle;
  std::unique_ptr<AudioDevice> device_;
  std::size_t opener_ = 0;   // which opener the attempt uses
  Micros sinceUs_ = 0;       // when the state was entered
  bool wanted_ = true;       // the first open tells at once whether there is sound
  Micros unwantedSinceUs_ = 0;
  Micros comingSinceUs_ = 0;  // when the device was last opened or asked to play
  Micros retryIfWantedAtUs_ = 0;  // when Waiting ends once sound is wanted
  bool lastAttemptFailed_ = false;
  bool openHung_ = false;    // the last open took longer than timings.hangUs
  std::int64_t blockSamples_ = kPeriodSamples;

  bool recovering_ = false;  // sound went away and has not come back
  std::string reason_;       // why, while recovering
  Micros startedUs_ = 0;
  AudioReport history_;
};

}  // namespace sfx
