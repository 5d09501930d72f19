#include "services/synth/speaker_pipeline.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "services/synth/internal/blep_kernel.h"
#include "services/synth/internal/micro_ticks.h"
#include "services/synth/internal/step_buffer.h"
#include "services/synth/internal/timer_square_wave.h"
#include "services/synth/internal/voice.h"
#include "services/synth/internal/volume.h"

namespace sfx {
namespace {

// Samples go through the voice and the volume in blocks of this many, and the
// wave runs at most this far ahead of what is read, so the buffers stay small.
constexpr std::size_t kBlockSamples = 512;

int checkedRate(int sampleRateHz) {
  if (sampleRateHz < kMinSampleRateHz || sampleRateHz > kMaxSampleRateHz)
    throw std::invalid_argument("sample rate out of " + std::to_string(kMinSampleRateHz) + ".." +
                                std::to_string(kMaxSampleRateHz) + " Hz");
  return sampleRateHz;
}

}  // namespace

struct SpeakerPipeline::Stages {
  Stages(int rate, const VoiceSettings& settings)
      : rateHz(checkedRate(rate)),
        steps(rate),
        voice(makeVoice(settings.speaker, rate)),
        volume(rate, settings.volumePercent),
        chunkTicks(static_cast<MicroTicks>(kBlockSamples) * kMicroTicksPerSecond / rate) {}

  // Runs the wave up to `at`. Whatever has been final for a block's time goes
  // on into pending, so the step buffer holds little however long the caller
  // waits to read.
  void advance(MicroTicks at) {
    while (horizon < at) {
      horizon = std::min(at, horizon + chunkTicks);
      wave.runUntil(horizon, steps);
      if (horizon - pumpedUntil >= chunkTicks) pumpUntil(horizon, pending);
    }
  }

  // Every sample no change at or after `at` can alter.
  void pumpUntil(MicroTicks at, std::vector<std::int16_t>& out) {
    pump(steps.firstSampleReachedBy(at), out);
    pumpedUntil = at;
  }

  // Reads samples up to (not including) endSample through the voice and the volume.
  void pump(std::int64_t endSample, std::vector<std::int16_t>& out) {
    while (produced < endSample) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(endSample - produced, kBlockSamples));
      const std::span<double> samples(block.data(), n);
      steps.read(samples);
      voice->shape(samples);
      volume.apply(samples, out);
      produced += static_cast<std::int64_t>(n);
    }
  }

  void takePending(std::vector<std::int16_t>& out) {
    out.insert(out.end(), pending.begin(), pending.end());
    pending.clear();
  }

  int rateHz;
  TimerSquareWave wave;
  StepBuffer steps;
  std::unique_ptr<Voice> voice;
  Volume volume;
  MicroTicks chunkTicks;
  std::array<double, kBlockSamples> block{};
  std::vector<std::int16_t> pending;  // samples final before the caller asked for them
  MicroTicks horizon = 0;             // no change may come before this any more
  MicroTicks pumpedUntil = 0;         // what is final for this time has been read
  std::int64_t produced = 0;
  bool finished = false;
};

SpeakerPipeline::SpeakerPipeline(int sampleRateHz, const VoiceSettings& voice)
    : stages_(std::make_unique<Stages>(sampleRateHz, voice)) {}
SpeakerPipeline::~SpeakerPipeline() = default;
SpeakerPipeline::SpeakerPipeline(SpeakerPipeline&&) noexcept = default;
SpeakerPipeline& SpeakerPipeline::operator=(SpeakerPipeline&&) noexcept = default;

void SpeakerPipeline::setDivisor(Micros atUs, std::optional<std::uint16_t> divisor) {
  Stages& s = *stages_;
  if (s.finished) return;
  const MicroTicks at = std::max(microTicksAt(atUs), s.horizon);
  s.advance(at);
  const std::optional<std::uint32_t> d =
      divisor ? std::optional<std::uint32_t>(*divisor == 0 ? 65536u : *divisor) : std::nullopt;
  s.wave.setDivisor(at, d, s.steps);
}

void SpeakerPipeline::renderUntil(Micros untilUs, std::vector<std::int16_t>& out) {
  Stages& s = *stages_;
  if (s.finished) return s.takePending(out);
  const MicroTicks until = std::max(microTicksAt(untilUs), s.horizon);
  s.advance(until);
  s.takePending(out);
  s.pumpUntil(until, out);
}

void SpeakerPipeline::settle(Micros untilUs, std::vector<std::int16_t>& out) {
  Stages& s = *stages_;
  if (s.finished || s.wave.sounding()) return renderUntil(untilUs, out);
  const MicroTicks until = std::max(microTicksAt(untilUs), s.horizon);
  // What the last change cannot reach is heard as it is; the fade starts there.
  s.takePending(out);
  s.pump(s.steps.firstSampleReachedBy(s.horizon), out);
  const std::int64_t end = s.steps.firstSampleReachedBy(until);
  const bool rings = s.voice->ringDownSamples() > 0 && end > s.produced;
  if (rings) s.volume.fadeOut(static_cast<int>(end - s.produced));
  s.advance(until);
  s.takePending(out);
  s.pumpUntil(until, out);
  if (rings) {
    s.voice->rest();
    s.volume.restore();
  }
}

void SpeakerPipeline::finish(Micros endUs, std::vector<std::int16_t>& out) {
  Stages& s = *stages_;
  if (s.finished) return s.takePending(out);
  setDivisor(endUs, std::nullopt);
  s.takePending(out);
  // Everything up to where the last step has settled; a ringing voice is faded
  // out over that stretch rather than cut off.
  const std::int64_t settled = s.steps.firstSampleReachedBy(s.horizon);
  s.pump(settled, out);
  if (s.voice->ringDownSamples() > 0) s.volume.fadeOut(2 * s.steps.halfTaps());
  s.pump(settled + 2 * s.steps.halfTaps(), out);
  s.finished = true;
}

void SpeakerPipeline::setVolumePercent(int percent) { stages_->volume.setPercent(percent); }
int SpeakerPipeline::sampleRateHz() const { return stages_->rateHz; }
bool SpeakerPipeline::sounding() const { return stages_->wave.sounding(); }
std::int64_t SpeakerPipeline::samplesRendered() const { return stages_->produced; }
int SpeakerPipeline::finishSamples() { return kStepDesign.halfTaps; }

std::int64_t SpeakerPipeline::samplesUntilFinish(Micros endUs, int sampleRateHz) {
  // Every sample up to and including the one at endUs, then the step's tail,
  // as finish() leaves it (no overflow: at most a day at the highest rate).
  return endUs * sampleRateHz / kMicrosPerSecond + 1 + finishSamples();
}

}  // namespace sfx
