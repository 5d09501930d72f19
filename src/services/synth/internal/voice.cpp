/*
 * Chooses the speaker model the samples pass through: PcVoice for SpeakerModel::Pc, otherwise a
 * voice that leaves them unchanged and reports no ring-down, so the pipeline skips its fade-out.
 */
#include "services/synth/internal/voice.h"

#include "services/synth/internal/pc_voice.h"

namespace sfx {
namespace {

// The band-limited square as it is.
class IdealVoice final : public Voice {
 public:
  void shape(std::span<double>) override {}
  int ringDownSamples() const override { return 0; }
  void rest() override {}
};

}  // namespace

std::unique_ptr<Voice> makeVoice(SpeakerModel model, int sampleRateHz) {
  if (model == SpeakerModel::Pc) return std::make_unique<PcVoice>(sampleRateHz);
  return std::make_unique<IdealVoice>();
}

}  // namespace sfx
