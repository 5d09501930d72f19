#pragma once
// The speaker on the system's sound output, with virtual time paced against it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "services/audio/audio_status.h"
#include "services/pc/time_units.h"
#include "services/synth/voice_settings.h"

namespace sfx {

class AudioDeviceOpener;
class EventLoop;
struct DeviceTimings;

// Virtual time maps 1:1 onto the sample stream. pace() lets it run ahead of
// what the device has taken by a lead of about a device block and waits, in
// the program's event loop, while it is further ahead; the device is opened,
// watched, lost and opened again in the same loop. While no device takes
// samples, virtual time is paced against the monotonic clock in silence. No
// call here waits on the sound system.
class AudioOutput {
 public:
  // The system's sound output: a PulseAudio (or PipeWire) server of the
  // session straight, else SDL (honouring SDL_AUDIODRIVER). Never fails:
  // without a device the output keeps the same pace in silence.
  static std::unique_ptr<AudioOutput> open(EventLoop& loop, const VoiceSettings& voice);
  // The same over any devices, tried in order (tests inject faulty ones).
  static std::unique_ptr<AudioOutput> openWith(EventLoop& loop, std::vector<std::unique_ptr<AudioDeviceOpener>> openers,
                                               const DeviceTimings& timings, const VoiceSettings& voice);
  ~AudioOutput();  // waits a little for a close on another thread, never for one that hangs
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // A pacing wait ends early once this says so (a key has come), so the
  // program sees it at once.
  void setInterrupt(std::function<bool()> interrupted);
  // Called from the loop when state() may have changed.
  void setStateChanged(std::function<void()> changed);

  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor);
  // Virtual time has reached nowUs: hand on what is final, in batches, and
  // wait while more than the lead is made but not taken.
  void pace(Micros nowUs);
  // The program is about to wait for a key: hand on everything up to nowUs
  // (and the synth's tail when the speaker is silent), without waiting. Once
  // that has played, the device rests until the next sound. Returns the time
  // from which the next change is heard whole: the key's wait ends no earlier.
  Micros idle(Micros nowUs);
  // After idle(): a key stopped the sound, so what was handed on and not heard
  // fades out within a millisecond instead of playing out.
  void cut();

  AudioState state() const;
  AudioReport report() const;

 private:
  class Stream;
  explicit AudioOutput(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

}  // namespace sfx
