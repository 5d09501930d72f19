#pragma once
// The speaker on the system's sound output, with virtual time paced against it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/pc/time_units.h"
#include "services/synth/voice_settings.h"

namespace sfx {

class AudioDeviceOpener;
class DeviceKeeper;
struct KeeperTimings;

// Whether there is sound now, and if not, why.
struct AudioState {
  bool sound = true;
  std::string reason;
};

// What happened to the sound over the run, for the line after exit.
struct AudioReport {
  bool everHadSound = false;
  Micros firstSoundAtUs = 0;  // times are since the output was opened
  std::string startFailure;   // why there was none at first, if there was none
  int losses = 0;
  Micros firstLossAtUs = 0;
  std::string firstLossReason;
  bool back = false;
  Micros backAtUs = 0;
  std::string failureReason;  // why there was none at the end, if there was none
  bool silentEffects = false; // an effect played while there was no sound
};

// Virtual time maps 1:1 onto the sample stream. pace() lets it run at most about
// 20 ms ahead of what the device has played and sleeps (in one go) when it is
// further ahead. The device lives on a thread of its own (opened, watched,
// reopened, rested there); while it takes no samples, virtual time is paced
// against the monotonic clock in silence. No call here waits on the sound system.
class AudioOutput {
 public:
  // The default sound output through SDL (honouring SDL_AUDIODRIVER). Never
  // fails: without a device the output keeps the same pace in silence.
  static std::unique_ptr<AudioOutput> open(const VoiceSettings& voice);
  // The same over any device (tests inject faulty ones).
  static std::unique_ptr<AudioOutput> openWith(std::unique_ptr<AudioDeviceOpener> opener, const KeeperTimings& timings,
                                               const VoiceSettings& voice);
  ~AudioOutput();  // waits a little for the device to close, never for a close that hangs
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // How pacing sleeps: up to us, ended early when wakeFd (if not -1) becomes
  // readable. By default a plain sleep; the terminal program sleeps in poll()
  // beside the terminal, so keys and signals are read the moment they arrive.
  // A sleeper may return early for any reason.
  using Sleeper = std::function<void(Micros us, int wakeFd)>;
  void setSleeper(Sleeper sleeper);

  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor);
  // Virtual time has reached nowUs: queue what is final, in batches, and sleep
  // while more than the lead is queued but unplayed.
  void pace(Micros nowUs);
  // The program is about to wait for a key: queue everything up to nowUs (and the
  // synth's tail when the speaker is silent), without sleeping. Once that has
  // played, the device rests until the next sound. Returns the time from which
  // the next change is heard whole: the key's wait ends no earlier.
  Micros idle(Micros nowUs);
  // After idle(): a key stopped the sound, so what is queued but not heard yet
  // fades out within a millisecond instead of playing out the lead.
  void cut();

  AudioState state() const;
  AudioReport report() const;
  // Readable when state() may have changed (drain it with stateSeen()); and in
  // how many ms it may change without that, -1 for never.
  int wakeFd() const;
  void stateSeen();
  int stateDueInMs() const;

  // Compatibility: whether there is no sound now, and why.
  bool silent() const { return !state().sound; }
  std::string failureReason() const { return state().reason; }

 private:
  class Stream;
  explicit AudioOutput(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

}  // namespace sfx
