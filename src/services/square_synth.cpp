/*
 * Turns timed divisor changes into 16-bit samples of a square wave. Each edge becomes a whole
 * level step at one sample plus a kernel correction spread over its neighbours, both held in rings
 * indexed by sample number. Edges run in time order up to a horizon, and a sample leaves the rings
 * once no later edge can reach it. Samples forced out between renders wait in pendingOut_ and head
 * the next output.
 */
#include "services/square_synth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "services/pit_tone.h"

namespace sfx {
namespace {

// A microsecond (1193181 units) and a tick of the timer's input clock (1000000 units) are both
// whole in this unit.
constexpr std::int64_t kUnitsPerUs = kPitClockHzInt;  // 1 unit = 1/1193181 µs
constexpr std::int64_t kUnitsPerSecond = kUnitsPerUs * kMicrosPerSecond;

BlepDesign designFor(int /*sampleRateHz*/) {
  // The cutoff is relative to the rate: flat to ~0.40 of it, ~100 dB down from
  // ~0.55 of it, so whatever folds back into the band below 0.42 is buried.
  return BlepDesign{};
}

// A power of two, so that masking with size - 1 can stand in for a modulo: 30 taps give 32, 31
// give 64.
std::int64_t ringSizeFor(int taps) {
  std::int64_t size = 1;
  while (size < taps + 2) size *= 2;
  return size;
}

}  // namespace

SquareSynth::SquareSynth(int sampleRateHz) : rateHz_(sampleRateHz), kernel_(designFor(sampleRateHz)) {
  if (sampleRateHz < 8000 || sampleRateHz > 192000) throw std::invalid_argument("sample rate out of 8000..192000 Hz");
  // Reduced so that products stay small: 48000 Hz becomes 2 / 49715875 samples per unit.
  const std::int64_t g = std::gcd(static_cast<std::int64_t>(sampleRateHz), kUnitsPerSecond);
  rateNum_ = sampleRateHz / g;
  unitDen_ = kUnitsPerSecond / g;
  const std::int64_t ring = ringSizeFor(kernel_.taps());
  residual_.assign(static_cast<std::size_t>(ring), 0.0f);
  steps_.assign(static_cast<std::size_t>(ring), 0);
  ringMask_ = ring - 1;
}

SquareSynth::SamplePos SquareSynth::positionOf(std::int64_t units) const {
  std::int64_t index;
  std::int64_t rem;
  // The plain 64-bit product is used while it fits; at 48000 Hz that lasts some 44 days of virtual
  // time.
  if (units <= std::numeric_limits<std::int64_t>::max() / rateNum_) {
    const std::int64_t num = units * rateNum_;
    index = num / unitDen_;
    rem = num % unitDen_;
  } else {
    const __int128 num = static_cast<__int128>(units) * rateNum_;
    index = static_cast<std::int64_t>(num / unitDen_);
    rem = static_cast<std::int64_t>(num % unitDen_);
  }
  return {index, static_cast<double>(rem) / static_cast<double>(unitDen_)};
}

void SquareSynth::setDivisor(Micros atUs, std::optional<std::uint16_t> divisor) {
  if (finished_) return;
  // A change dated before the horizon takes effect at the horizon, because the edges up to there
  // have already been run.
  const std::int64_t at = std::max(atUs * kUnitsPerUs, horizonUnits_);
  runEdgesBefore(at);
  horizonUnits_ = at;
  const std::optional<std::uint32_t> d =
      divisor ? std::optional<std::uint32_t>(*divisor == 0 ? 65536u : *divisor) : std::nullopt;

  if (!d) {
    // Silence is level 0 and a tone swings between 1 and -1, so stopping is a step of 1, half a
    // normal edge.
    if (divisor_) addStep(at, high_ ? -1 : 1);
    divisor_.reset();
    return;
  }
  if (!divisor_) {
    divisor_ = d;
    high_ = true;
    addStep(at, 1);
    nextEdgeUnits_ = at + halfCycleUnits();
    return;
  }
  if (*d == *divisor_) return;
  // Keep the level and the share of the current half-cycle still to run.
  // (remaining < 2^35 units, divisors < 2^17: the product fits.)
  const std::int64_t remaining = nextEdgeUnits_ - at;
  // With 1000 units left, going from divisor 2000 to 1000 leaves 500.
  nextEdgeUnits_ = at + remaining * static_cast<std::int64_t>(*d) / static_cast<std::int64_t>(*divisor_);
  divisor_ = d;
}

void SquareSynth::runEdgesBefore(std::int64_t units) {
  // An edge due exactly at `units` is left for later, so a change at that moment comes first.
  while (divisor_ && nextEdgeUnits_ < units) {
    addStep(nextEdgeUnits_, high_ ? -2 : 2);
    high_ = !high_;
    nextEdgeUnits_ += halfCycleUnits();
  }
}

void SquareSynth::addStep(std::int64_t units, int delta) {
  const SamplePos pos = positionOf(units);
  const int w = kernel_.halfTaps();
  const std::int64_t first = pos.index + 1 - w;  // first sample the step reaches
  // Emitting also clears the slots this step is about to reuse, which is why steps must arrive in
  // time order.
  emitBefore(first);                               // keeps the ring short

  // The position within the sample picks a kernel phase and blends toward the next: with 32
  // phases, 0.3 gives 9.6, so phase 9 and t = 0.6.
  const double scaled = pos.frac * kernel_.phases();
  const int phase = std::min(static_cast<int>(scaled), kernel_.phases() - 1);
  const float t = static_cast<float>(scaled - phase);
  const float amount = static_cast<float>(delta);
  const auto base = kernel_.base(phase);
  const auto slope = kernel_.slope(phase);
  const int taps = kernel_.taps();
  // Samples already out (only before time 0) keep what they had.
  const int skip = static_cast<int>(std::clamp<std::int64_t>(nextSample_ - first, 0, taps));
  float* ring = residual_.data();
  for (int j = skip; j < taps; ++j) {
    ring[(first + j) & ringMask_] += amount * (base[j] + t * slope[j]);
  }
  // A step at position 10.3 changes the level from sample 11 on.
  steps_[static_cast<std::size_t>((pos.index + 1) & ringMask_)] += delta;
}

void SquareSynth::emitBefore(std::int64_t sampleEnd) {
  if (sampleEnd <= nextSample_) return;
  std::vector<std::int16_t>& out = *sink_;
  out.reserve(out.size() + static_cast<std::size_t>(sampleEnd - nextSample_));
  for (; nextSample_ < sampleEnd; ++nextSample_) {
    const auto slot = static_cast<std::size_t>(nextSample_ & ringMask_);
    // The level is a running sum of whole steps, so no rounding error builds up in it.
    emittedLevel_ += steps_[slot];
    const double value = (emittedLevel_ + static_cast<double>(residual_[slot])) * kAmplitude;
    // The ring comes round to this slot again for a later sample, which must start from zero.
    steps_[slot] = 0;
    residual_[slot] = 0.0f;
    const long rounded = std::lrint(value);
    out.push_back(static_cast<std::int16_t>(std::clamp<long>(rounded, -32768, 32767)));
  }
}

void SquareSynth::takePending(std::vector<std::int16_t>& out) {
  out.insert(out.end(), pendingOut_.begin(), pendingOut_.end());
  pendingOut_.clear();
}

void SquareSynth::renderUntil(Micros untilUs, std::vector<std::int16_t>& out) {
  // Pending samples are older than anything rendered now, so they go first.
  takePending(out);
  if (finished_) return;
  const std::int64_t until = std::max(untilUs * kUnitsPerUs, horizonUnits_);
  sink_ = &out;
  runEdgesBefore(until);
  horizonUnits_ = until;
  // A change at `until` reaches back halfTaps-1 samples before its sample.
  emitBefore(positionOf(until).index + 1 - kernel_.halfTaps());
  // The caller's vector must not be written to after this call returns.
  sink_ = &pendingOut_;
}

void SquareSynth::finish(Micros endUs, std::vector<std::int16_t>& out) {
  takePending(out);
  if (finished_) return;
  sink_ = &out;
  setDivisor(endUs, std::nullopt);
  // Runs halfTaps samples past the end so that the last step's correction comes out whole. The
  // horizon is used because endUs may lie before it.
  emitBefore(positionOf(horizonUnits_).index + 1 + kernel_.halfTaps());
  sink_ = &pendingOut_;
  // Set last, since setDivisor does nothing once it is true.
  finished_ = true;
}

}  // namespace sfx
