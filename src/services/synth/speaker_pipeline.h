#pragma once
// The speaker as heard, from timer divisors to 16-bit samples, in one pipeline:
// the timer's square wave (its level changes) -> band-limited steps -> the
// speaker's voice -> the volume. Both programs play through it.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "services/pc/time_units.h"
#include "services/synth/voice_settings.h"

namespace sfx {

// The rates every pipeline runs at, and the one both programs default to.
constexpr int kMinSampleRateHz = 8000;
constexpr int kMaxSampleRateHz = 192000;
constexpr int kDefaultSampleRateHz = 48000;

class SpeakerPipeline {
 public:
  // kMinSampleRateHz..kMaxSampleRateHz (std::invalid_argument otherwise).
  SpeakerPipeline(int sampleRateHz, const VoiceSettings& voice);
  ~SpeakerPipeline();
  SpeakerPipeline(SpeakerPipeline&&) noexcept;
  SpeakerPipeline& operator=(SpeakerPipeline&&) noexcept;

  // From atUs on, the timer divisor (tone 1193181 / divisor Hz; 0 counts as
  // 65536), or nullopt for silence. Calls come in non-decreasing atUs, never
  // before the time already rendered (an earlier time is taken as that time).
  void setDivisor(Micros atUs, std::optional<std::uint16_t> divisor);

  // Appends every sample that no later change (at >= untilUs) can alter.
  // Lags untilUs by the step's half-length.
  void renderUntil(Micros untilUs, std::vector<std::int16_t>& out);

  // Drops the speaker to silence at endUs and appends the rest, up to the step's
  // half-length past the sample at (or just before) endUs, so the last steps
  // settle; a voice that still rings is faded out over those samples. Ends the
  // stream: later calls do nothing.
  void finish(Micros endUs, std::vector<std::int16_t>& out);

  // As renderUntil, with the speaker silent: what the voice still rings with is
  // faded out over those samples, and the voice is left at rest, so a stream
  // that stops there ends without a click and the next sound starts clean.
  void settle(Micros untilUs, std::vector<std::int16_t>& out);

  // 0..100; a change glides over a few milliseconds.
  void setVolumePercent(int percent);

  int sampleRateHz() const;
  // Whether the speaker is on (a tone is set), heard or not.
  bool sounding() const;
  std::int64_t samplesRendered() const;
  // How many samples finish appends past the one at (or just before) endUs: the
  // step's half-length alone, so a render ends within a few samples of its last call.
  static int finishSamples();
  // How many samples a stream finished at endUs holds in all, known before it is made.
  static std::int64_t samplesUntilFinish(Micros endUs, int sampleRateHz);

 private:
  struct Stages;
  std::unique_ptr<Stages> stages_;
};

}  // namespace sfx
