/*
 * Turns voice output into 16-bit samples appended to the caller's vector. A new percentage only
 * moves the target, and apply() walks the gain towards it sample by sample. A fade-out takes
 * precedence over that glide and lasts until restore().
 */
#include "services/synth/internal/volume.h"

#include <algorithm>
#include <cmath>

namespace sfx {
namespace {

// Round to nearest by truncating a positive number (no library call).
std::int16_t toSample(double value) {
  // Adding 32768.5 makes the value positive, so the cast rounds: -0.6 becomes 32767.9, then 32767,
  // then -1.
  return static_cast<std::int16_t>(static_cast<int>(std::clamp(value, -32768.0, 32767.0) + 32768.5) - 32768);
}

}  // namespace

double Volume::amplitudeFor(int percent) { return kFullAmplitude * std::clamp(percent, 0, 100) / 100.0; }

Volume::Volume(int sampleRateHz, int percent)
    : gain_(amplitudeFor(percent)),
      target_(gain_),
      glidePerSample_(kFullAmplitude / (static_cast<double>(sampleRateHz) * kGlideMs / 1000.0)) {}

void Volume::setPercent(int percent) { target_ = amplitudeFor(percent); }

void Volume::fadeOut(int samples) {
  fadeSamples_ = std::max(samples, 1);
  fadeLeft_ = fadeSamples_;
}

void Volume::apply(std::span<const double> samples, std::vector<std::int16_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + samples.size());
  std::int16_t* dst = out.data() + start;
  std::size_t i = 0;
  if (fadeSamples_ > 0) {
    for (; i < samples.size(); ++i) {
      // Counted down before use: fadeOut(4) scales by 3/4, 1/2, 1/4 and 0, then stays at 0.
      fadeLeft_ = std::max(fadeLeft_ - 1, 0);
      dst[i] = toSample(samples[i] * gain_ * fadeLeft_ / fadeSamples_);
    }
    return;
  }
  // min and max land exactly on the target, which ends this loop.
  for (; i < samples.size() && gain_ != target_; ++i) {
    gain_ = gain_ < target_ ? std::min(target_, gain_ + glidePerSample_) : std::max(target_, gain_ - glidePerSample_);
    dst[i] = toSample(samples[i] * gain_);
  }
  const double gain = gain_;
  for (; i < samples.size(); ++i) dst[i] = toSample(samples[i] * gain);
}

}  // namespace sfx
