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
    Section& s = sections_[static_cast<std::size_t>(count_++)];
    s.b0 = 1.0 / (1.0 + kh);
    s.b1 = -s.b0;
    s.a1 = (kh - 1.0) / (kh + 1.0);
  }
  const auto secondOrder = [this](double k, double q, bool highPass) {
    Section& s = sections_[static_cast<std::size_t>(count_++)];
    const double norm = 1.0 / (1.0 + k / q + k * k);
    s.b0 = highPass ? norm : k * k * norm;
    s.b1 = highPass ? -2.0 * s.b0 : 2.0 * s.b0;
    s.b2 = s.b0;
    s.a1 = 2.0 * (k * k - 1.0) * norm;
    s.a2 = (1.0 - k / q + k * k) * norm;
  };
  secondOrder(kh, 1.0, true);
  if (kPcSpeaker.lowPassHz < 0.49 * sampleRateHz) secondOrder(prewarped(kPcSpeaker.lowPassHz, sampleRateHz), std::numbers::sqrt2 / 2, false);

  // The slowest pole sets how long the voice rings once the square stops: from
  // four times A (more than any state the square leaves) to a quarter of the
  // last bit of a 16-bit sample at full volume.
  double slowest = 0.0;
  for (int i = 0; i < count_; ++i) {
    const Section& s = sections_[static_cast<std::size_t>(i)];
    slowest = std::max(slowest, s.a2 != 0.0 ? std::sqrt(s.a2) : std::abs(s.a1));
  }
  constexpr double kDecay = 0.25 / 32768.0 / 4.0;  // A is a quarter of 32768
  ringDownSamples_ = static_cast<int>(std::ceil(std::log(kDecay) / std::log(slowest)));
}

void PcVoice::shape(std::span<double> samples) {
  for (double& x : samples) {
    double v = x;
    for (int i = 0; i < count_; ++i) {
      Section& s = sections_[static_cast<std::size_t>(i)];
      const double y = s.b0 * v + s.s1;
      s.s1 = s.b1 * v - s.a1 * y + s.s2;
      s.s2 = s.b2 * v - s.a2 * y;
      v = y;
    }
    x = v;
  }
  // Once the input has been silent for a while the state only shrinks; clear
  // it before it reaches the denormal range (slow) and so silence is exact 0.
  constexpr double kNegligible = 1e-12;
  bool quiet = true;
  for (int i = 0; i < count_; ++i)
    quiet = quiet && std::abs(sections_[static_cast<std::size_t>(i)].s1) < kNegligible &&
            std::abs(sections_[static_cast<std::size_t>(i)].s2) < kNegligible;
  if (quiet)
    for (int i = 0; i < count_; ++i) sections_[static_cast<std::size_t>(i)].s1 = sections_[static_cast<std::size_t>(i)].s2 = 0.0;
}

}  // namespace sfx
