#pragma once
// The speaker as heard: a square wave of +-A (A = a quarter of full scale)
// whose every level change lands at its exact time as a band-limited step.
//
// Time is kept exactly, in units of 1/1193181 µs (one timer tick is 10^6 units),
// so edges fall where the divisor puts them and an hour of tone does not drift.
// Each level change adds one tabulated step residual (BlepKernel) into a short
// buffer of pending samples; a sample leaves it once no later change can reach it.
//
// Both halves of a cycle last d/2 ticks, odd divisors included. A real timer
// makes the high half one tick longer for odd d; that adds only a DC offset of
// A/d (which a speaker's coupling blocks) and faint even harmonics, and the
// offset would stand out as a constant level under tones too high to hear.
// Divisor 0 counts as 65536. Retuning keeps the level and the fraction of the
// current half-cycle still to run.
//
// No DC high-pass: the wave is centred on 0 and silence is 0, and a coupling
// corner near 10 Hz would cost about 1 dB at the lowest tone (19 Hz).
#include <cstdint>
#include <optional>
#include <vector>

#include "services/pc/time_units.h"

namespace sfx {

class BlepKernel;

// The rates every synth runs at, and the one both programs default to.
constexpr int kMinSampleRateHz = 8000;
constexpr int kMaxSampleRateHz = 192000;
constexpr int kDefaultSampleRateHz = 48000;

class SquareSynth {
 public:
  static constexpr double kAmplitude = 8192.0;  // A, a quarter of 16-bit full scale

  // kMinSampleRateHz..kMaxSampleRateHz (std::invalid_argument otherwise); the
  // step's cutoff scales with it.
  explicit SquareSynth(int sampleRateHz);

  // From atUs on, the timer divisor (tone 1193181 / divisor Hz), or nullopt
  // for silence. Calls come in non-decreasing atUs, never before the time
  // already rendered (an earlier time is taken as that time).
  void setDivisor(Micros atUs, std::optional<std::uint16_t> divisor);

  // Appends every sample that no later change (at >= untilUs) can alter.
  // Lags untilUs by the kernel's half-length.
  void renderUntil(Micros untilUs, std::vector<std::int16_t>& out);

  // Drops the speaker to silence at endUs and appends the rest, including the
  // tail of the last steps (tailSamples() past endUs). Ends the stream:
  // later calls do nothing.
  void finish(Micros endUs, std::vector<std::int16_t>& out);

  int sampleRateHz() const { return rateHz_; }
  // Whether the speaker is on (a tone is set), heard or not.
  bool sounding() const { return divisor_.has_value(); }
  std::int64_t samplesRendered() const { return nextSample_; }
  // How many samples finish appends past the one at (or just before) endUs.
  int tailSamples() const;

 private:
  struct SamplePos {
    std::int64_t index;  // the sample at or before the time
    double frac;         // how far past it, in [0, 1)
  };

  SamplePos positionOf(std::int64_t units) const;
  void runEdgesBefore(std::int64_t units);
  bool beyondHearing(std::uint32_t divisor) const;
  int heardLevel() const;  // the level the output follows, in units of A
  void addStep(std::int64_t units, int delta);
  void emitBefore(std::int64_t sampleEnd);
  void takePending(std::vector<std::int16_t>& out);
  std::int64_t halfCycleUnits() const { return *divisor_ * std::int64_t{500'000}; }

  int rateHz_;
  std::int64_t rateNum_;   // sample position = units * rateNum_ / unitDen_
  std::int64_t unitDen_;
  const BlepKernel& kernel_;  // shared and immutable

  std::vector<float> residual_;  // pending samples from bufferStart_ on: step residuals
  std::vector<int> steps_;       // the same samples: ideal level changes, in units of A
  std::int64_t bufferStart_ = 0;
  std::int64_t nextSample_ = 0;
  int emittedLevel_ = 0;  // ideal level (in A) after the last emitted sample
  std::vector<std::int16_t> pendingOut_;  // samples final before the caller asked for them
  std::vector<std::int16_t>* sink_ = &pendingOut_;  // where emitted samples go now

  std::optional<std::uint32_t> divisor_;  // 1..65536 while sounding
  bool high_ = false;
  std::int64_t nextEdgeUnits_ = 0;
  std::int64_t horizonUnits_ = 0;  // no change may come before this any more
  bool finished_ = false;
};

}  // namespace sfx
