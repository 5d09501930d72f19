#include "render/render_effect.h"

#include <vector>

#include "services/machine/machine.h"
#include "services/pc/key_codes.h"
#include "services/pc/timer.h"
#include "services/machine/scripted_host.h"
#include "services/dos/dos.h"
#include "services/synth/speaker_pipeline.h"

namespace sfx {

namespace {

// How much virtual time passes between two calls into the synthesiser, and
// how many samples collect before they go to the sink: small enough to keep
// memory flat, large enough to keep the per-call overhead low.
constexpr Micros kRenderStepUs = 10 * kMicrosPerMilli;
constexpr std::size_t kSinkBlockSamples = 16384;

// The speaker's pipeline between the machine and the sink.
class SampleStream {
 public:
  SampleStream(int sampleRateHz, const VoiceSettings& voice, const SampleSink& sink)
      : synth_(sampleRateHz, voice), sink_(sink) {
    block_.reserve(2 * kSinkBlockSamples);
  }

  void speaker(Micros atUs, std::optional<std::uint16_t> divisor) { synth_.setDivisor(atUs, divisor); }

  void timePassed(Micros nowUs) {
    if (nowUs - renderedUs_ < kRenderStepUs) return;
    synth_.renderUntil(nowUs, block_);
    renderedUs_ = nowUs;
    if (block_.size() >= kSinkBlockSamples) deliver();
  }

  std::int64_t finish(Micros endUs) {
    synth_.finish(endUs, block_);
    deliver();
    return delivered_;
  }

 private:
  void deliver() {
    if (!block_.empty()) sink_(block_);
    delivered_ += static_cast<std::int64_t>(block_.size());
    block_.clear();
  }

  SpeakerPipeline synth_;
  const SampleSink& sink_;
  std::vector<std::int16_t> block_;
  Micros renderedUs_ = 0;
  std::int64_t delivered_ = 0;
};

}  // namespace

std::optional<Micros> keyTimeFor(const Effect& effect, std::optional<Micros> requestedUs) {
  if (requestedUs) return requestedUs;
  if (effect.kind == EffectKind::Looping) return kDefaultKeyAtUs;
  return std::nullopt;
}

RenderResult renderEffect(const Effect& effect, const RenderRequest& request, TraceSink* trace,
                          const SampleSink* samples) {
  ScriptedHost host;
  host.setSeconds(request.clockSeconds);
  if (const auto keyAtUs = keyTimeFor(effect, request.keyAtUs)) host.addKey(*keyAtUs, kEscCode);

  std::optional<SampleStream> stream;
  if (samples != nullptr) {
    stream.emplace(request.sampleRateHz, request.voice, *samples);
    host.onSpeaker([&stream](Micros atUs, std::optional<std::uint16_t> divisor) { stream->speaker(atUs, divisor); });
    host.onTimePassed([&stream](Micros nowUs) { stream->timePassed(nowUs); });
  }

  // A fresh machine: low-noise starts from the generator's start-up state.
  Machine machine(host, trace);
  {
    BackendScope scope(machine);
    effect.routine();
  }

  RenderResult result;
  result.endUs = machine.nowUs();
  result.keysLeft = host.keysLeft();
  if (stream) result.samples = stream->finish(result.endUs);
  return result;
}

RenderResult renderTone(std::uint16_t hz, Micros durationUs, int sampleRateHz, const SampleSink& samples,
                        const VoiceSettings& voice) {
  SampleStream stream(sampleRateHz, voice, samples);
  const auto divisor = pitDivisorFor(hz);  // none: too low to sound, silence throughout
  if (divisor) stream.speaker(0, divisor);
  for (Micros atUs = kRenderStepUs; atUs < durationUs; atUs += kRenderStepUs) stream.timePassed(atUs);
  if (divisor) stream.speaker(durationUs, std::nullopt);
  RenderResult result;
  result.endUs = durationUs;
  result.samples = stream.finish(durationUs);
  return result;
}

}  // namespace sfx
