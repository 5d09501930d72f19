#include "services/synth/internal/pc_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sfx {
namespace {

// K = tan(pi fc / fs): the analog corner that lands on fc after the bilinear transform.
double prewarped(double cornerHz, int sampleRateHz) { return std::tan(std::numbers::pi * cornerHz / sampleRateHz); }

}  // namespace

PcVoice::PcVoice(int sampleRateHz) {
  // Third-order Butterworth high-pass: a first-order section and one of Q = 1
  // (the poles at 180 and +-120 degrees). Second-order Butterworth low-pass: Q = 1/sqrt 2.
  static_assert(kPcSpeaker.highPassOrder == 3 && kPcSpeaker.lowPassOrder == 2);
  const double kh = prewarped(kPcSpeaker.highPassHz, sampleRateHz);
  {
    Section& s = sections_[0];
    s.b0 = 1.0 / (1.0 + kh);
    s.b1 = -s.b0;
    s.a1 = (kh - 1.0) / (kh + 1.0);
  }
  const auto secondOrder = [](Section& s, double k, double q, bool highPass) {
    const double norm = 1.0 / (1.0 + k / q + k * k);
    s.b0 = highPass ? norm : k * k * norm;
    s.b1 = highPass ? -2.0 * s.b0 : 2.0 * s.b0;
    s.b2 = s.b0;
    s.a1 = 2.0 * (k * k - 1.0) * norm;
    s.a2 = (1.0 - k / q + k * k) * norm;
  };
  secondOrder(sections_[1], kh, 1.0, true);
  if (kPcSpeaker.lowPassHz < 0.49 * sampleRateHz)
    secondOrder(sections_[2], prewarped(kPcSpeaker.lowPassHz, sampleRateHz), std::numbers::sqrt2 / 2, false);

  // The slowest pole sets how long the voice rings once the square stops: from
  // four times A (more than any state the square leaves) to a quarter of the
  // last bit of a 16-bit sample at full volume.
  double slowest = 0.0;
  for (const Section& s : sections_) slowest = std::max(slowest, s.a2 != 0.0 ? std::sqrt(s.a2) : std::abs(s.a1));
  constexpr double kDecay = 0.25 / 32768.0 / 4.0;  // A is a quarter of 32768
  ringDownSamples_ = static_cast<int>(std::ceil(std::log(kDecay) / std::log(slowest)));
}

void PcVoice::shape(std::span<double> samples) {
  // The state in locals: the samples are doubles too, so the compiler would
  // otherwise store and reload it around every sample.
  std::array<Section, 3> f = sections_;
  for (double& x : samples) {
    double v = x;
    for (Section& s : f) {
      const double y = s.b0 * v + s.s1;
      s.s1 = s.b1 * v - s.a1 * y + s.s2;
      s.s2 = s.b2 * v - s.a2 * y;
      v = y;
    }
    x = v;
  }
  sections_ = f;
  // Once the input has been silent for a while the state only shrinks; clear
  // it before it reaches the denormal range (slow) and so silence is exact 0.
  constexpr double kNegligible = 1e-12;
  bool quiet = true;
  for (const Section& s : sections_) quiet = quiet && std::abs(s.s1) < kNegligible && std::abs(s.s2) < kNegligible;
  if (quiet)
    for (Section& s : sections_) s.s1 = s.s2 = 0.0;
}

}  // namespace sfx
