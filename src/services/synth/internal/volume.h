#pragma once
// The last stage: the voice's output, in units of A, times the volume, rounded
// to 16-bit samples. At 100 % A is a quarter of full scale, so no voice's
// overshoot reaches full scale. A change of volume glides over a few
// milliseconds instead of jumping, so it does not zipper.
#include <cstdint>
#include <span>
#include <vector>

namespace sfx {

class Volume {
 public:
  static constexpr double kFullAmplitude = 8192.0;  // A at 100 %: a quarter of 16-bit full scale
  static constexpr int kGlideMs = 10;

  Volume(int sampleRateHz, int percent);
  void setPercent(int percent);  // 0..100, clamped
  // Down to silence over the next `samples` samples, and silent after them.
  void fadeOut(int samples);
  // Back to the level set, at once (after a fade-out).
  void restore() { fadeSamples_ = fadeLeft_ = 0; }
  void apply(std::span<const double> samples, std::vector<std::int16_t>& out);

 private:
  static double amplitudeFor(int percent);

  double gain_;    // now, in sample units per A
  double target_;
  double glidePerSample_;  // the largest change of gain_ per sample
  int fadeSamples_ = 0;    // while fading out: its length, and how much of it is left
  int fadeLeft_ = 0;
};

}  // namespace sfx
