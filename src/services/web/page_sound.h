#pragma once
// The speaker in the page: the speaker pipeline's samples handed on to the
// AudioWorklet as 32-bit floats, and virtual time paced against what the
// worklet has played (its messages, not a timer, wake the program).
#include <cstdint>
#include <optional>
#include <vector>

#include "services/pc/time_units.h"
#include "services/synth/speaker_pipeline.h"
#include "services/synth/voice_settings.h"

namespace sfx {

// Virtual time runs at most this far ahead of what is heard: enough for the
// worklet's reports (every 256 samples) to come late by a long frame or two.
constexpr Micros kPageLeadUs = 40 * kMicrosPerMilli;

enum class KeysCut { No, Yes };

class PageSound {
 public:
  // A fresh stream: the worklet drops what it holds and counts from 0, which
  // is virtual time 0. With KeysCut::Yes a waiting key ends a pacing wait, so
  // the effect sees it at once.
  PageSound(int sampleRateHz, const VoiceSettings& voice, KeysCut keysCut);

  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor);
  // Renders up to nowUs and waits while that is more than the lead ahead.
  void timePassed(Micros nowUs);
  // A key: what the worklet holds past where it may be by now fades out,
  // and the samples up to the speaker's next silence are not heard.
  void cut();
  // Before a wait for a key: the samples up to nowUs handed on, the voice's
  // ring faded out over the next few milliseconds. Returns the virtual time
  // the stream has reached, from which the program goes on.
  Micros rest(Micros nowUs);
  // The last samples of a stream that ends at endUs.
  void finish(Micros endUs);
  // Waits until the worklet has played everything handed on.
  void drain();

  bool sounding() const { return pipeline_.sounding(); }
  bool muted() const { return muted_; }
  void setVolumePercent(int percent);

 private:
  void render(Micros untilUs);
  void handOnPending();
  bool keyEndsWait() const;
  // Whether the worklet has played everything handed on (then a wait would never end).
  bool allPlayed() const;

  SpeakerPipeline pipeline_;
  int sampleRateHz_;
  KeysCut keysCut_;
  std::vector<std::int16_t> pending_;   // rendered, not yet handed on
  std::vector<float> floats_;
  std::vector<std::int16_t> history_;   // the last samples handed on, for a cut
  std::int64_t handedOnSamples_ = 0;           // samples of the stream handed on so far
  Micros renderedUs_ = 0;
  bool muted_ = false;
  int volumePercent_;
};

}  // namespace sfx
