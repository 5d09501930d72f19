#pragma once
// A small PC speaker in its case: the cone and the box cut the lows, the cone's
// mass the highs. Butterworth filters, by the bilinear transform with each
// corner pre-warped, in double precision at the output rate.
#include <array>
#include <span>

#include "services/synth/internal/voice.h"

namespace sfx {

struct PcSpeakerDesign {
  double highPassHz;
  int highPassOrder;
  double lowPassHz;
  int lowPassOrder;
};

// The usual model of that speaker; the figures other code and comments rely on.
inline constexpr PcSpeakerDesign kPcSpeaker{
    .highPassHz = 120.0,
    .highPassOrder = 3,
    .lowPassHz = 4800.0,
    .lowPassOrder = 2,
};

class PcVoice final : public Voice {
 public:
  // The low-pass is left out where its corner is not below the rate's half
  // (rates under ~9.8 kHz): the band-limited square already ends lower.
  explicit PcVoice(int sampleRateHz);
  void shape(std::span<double> samples) override;
  int ringDownSamples() const override { return ringDownSamples_; }
  void rest() override {
    for (Section& section : sections_) section.s1 = section.s2 = 0;
  }

 private:
  // One second-order section, transposed direct form II; a first-order one has
  // b2 = a2 = 0, one left out passes its input (b0 = 1, the rest 0).
  struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
  };
  // High-pass (first and second order), low-pass.
  std::array<Section, 3> sections_{};
  int ringDownSamples_ = 0;
};

}  // namespace sfx
