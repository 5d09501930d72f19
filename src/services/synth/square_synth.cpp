#include "services/synth/square_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "services/pc/timer.h"
#include "services/synth/internal/blep_kernel.h"

namespace sfx {
namespace {

constexpr std::int64_t kUnitsPerUs = kPitClockHzInt;  // 1 unit = 1/1193181 µs
constexpr std::int64_t kUnitsPerSecond = kUnitsPerUs * kMicrosPerSecond;

constexpr std::size_t kBufferSamples = 1024;
constexpr int kHalfTaps = kStepDesign.halfTaps;
constexpr int kTaps = 2 * kHalfTaps;

// The step's cutoff is relative to the rate, so one table serves every rate;
// it is built once, not for every effect rendered.
const BlepKernel& standardKernel() {
  static const BlepKernel kernel(kStepDesign);
  return kernel;
}

}  // namespace

SquareSynth::SquareSynth(int sampleRateHz) : rateHz_(sampleRateHz), kernel_(standardKernel()) {
  if (sampleRateHz < kMinSampleRateHz || sampleRateHz > kMaxSampleRateHz)
    throw std::invalid_argument("sample rate out of " + std::to_string(kMinSampleRateHz) + ".." +
                                std::to_string(kMaxSampleRateHz) + " Hz");
  const std::int64_t g = std::gcd(static_cast<std::int64_t>(sampleRateHz), kUnitsPerSecond);
  rateNum_ = sampleRateHz / g;
  unitDen_ = kUnitsPerSecond / g;
  residual_.assign(kBufferSamples, 0.0f);
  steps_.assign(kBufferSamples, 0);
}

SquareSynth::SamplePos SquareSynth::positionOf(std::int64_t units) const {
  std::int64_t index;
  std::int64_t rem;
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
  const std::int64_t at = std::max(atUs * kUnitsPerUs, horizonUnits_);
  runEdgesBefore(at);
  horizonUnits_ = at;
  const std::optional<std::uint32_t> d =
      divisor ? std::optional<std::uint32_t>(*divisor == 0 ? 65536u : *divisor) : std::nullopt;
  const int heardBefore = heardLevel();

  if (!d) {
    divisor_.reset();
  } else if (!divisor_) {
    divisor_ = d;
    high_ = true;
    nextEdgeUnits_ = at + halfCycleUnits();
  } else if (*d != *divisor_) {
    // Keep the level and the share of the current half-cycle still to run.
    // (remaining < 2^35 units, divisors < 2^17: the product fits.)
    const std::int64_t remaining = nextEdgeUnits_ - at;
    nextEdgeUnits_ = at + remaining * static_cast<std::int64_t>(*d) / static_cast<std::int64_t>(*divisor_);
    divisor_ = d;
  }
  if (const int delta = heardLevel() - heardBefore; delta != 0) addStep(at, delta);
}

bool SquareSynth::beyondHearing(std::uint32_t divisor) const {
  // Fundamental and every harmonic in the step's stop band: the band-limited
  // wave is silence, so its edges need not be drawn one by one.
  return kPitClockHz / divisor > kStepDesign.stopBandCyclesPerSample * rateHz_;
}

int SquareSynth::heardLevel() const {
  if (!divisor_ || beyondHearing(*divisor_)) return 0;
  return high_ ? 1 : -1;
}

void SquareSynth::runEdgesBefore(std::int64_t units) {
  if (!divisor_ || nextEdgeUnits_ >= units) return;
  if (beyondHearing(*divisor_)) {
    // Only the phase moves on, so a retune to an audible tone continues it exactly.
    const std::int64_t half = halfCycleUnits();
    const std::int64_t edges = (units - 1 - nextEdgeUnits_) / half + 1;
    if (edges % 2 != 0) high_ = !high_;
    nextEdgeUnits_ += edges * half;
    return;
  }
  while (nextEdgeUnits_ < units) {
    addStep(nextEdgeUnits_, high_ ? -2 : 2);
    high_ = !high_;
    nextEdgeUnits_ += halfCycleUnits();
  }
}

void SquareSynth::addStep(std::int64_t units, int delta) {
  const SamplePos pos = positionOf(units);
  const std::int64_t first = pos.index + 1 - kHalfTaps;  // first sample the step reaches
  emitBefore(first);                                      // all before it is final
  const auto bufferSize = static_cast<std::int64_t>(residual_.size());
  if (first + kTaps > bufferStart_ + bufferSize) {
    // Slide what is still pending (under one kernel's length) to the front.
    const auto done = static_cast<std::size_t>(nextSample_ - bufferStart_);
    std::copy(residual_.begin() + static_cast<std::ptrdiff_t>(done), residual_.end(), residual_.begin());
    std::fill(residual_.end() - static_cast<std::ptrdiff_t>(done), residual_.end(), 0.0f);
    std::copy(steps_.begin() + static_cast<std::ptrdiff_t>(done), steps_.end(), steps_.begin());
    std::fill(steps_.end() - static_cast<std::ptrdiff_t>(done), steps_.end(), 0);
    bufferStart_ = nextSample_;
  }

  const double scaled = pos.frac * kernel_.phases();
  const int phase = std::min(static_cast<int>(scaled), kernel_.phases() - 1);
  const float t = static_cast<float>(scaled - phase);
  const float amount = static_cast<float>(delta);
  const float* base = kernel_.base(phase).data();
  const float* slope = kernel_.slope(phase).data();
  const std::int64_t at = first - bufferStart_;
  if (at >= 0) {
    // Four lanes at a time (SSE2, the x86-64 baseline); the loop count is fixed.
    using Lanes = float __attribute__((vector_size(16)));
    static_assert(kTaps % 4 == 0);
    float* dst = residual_.data() + at;
    for (int j = 0; j < kTaps; j += 4) {
      Lanes b, s, d;
      std::memcpy(&b, base + j, sizeof b);
      std::memcpy(&s, slope + j, sizeof s);
      std::memcpy(&d, dst + j, sizeof d);
      d += amount * (b + t * s);
      std::memcpy(dst + j, &d, sizeof d);
    }
  } else {
    // Only a step right after time 0 reaches back before the first sample.
    for (auto j = static_cast<int>(-at); j < kTaps; ++j) residual_[static_cast<std::size_t>(at + j)] += amount * (base[j] + t * slope[j]);
  }
  steps_[static_cast<std::size_t>(pos.index + 1 - bufferStart_)] += delta;
}

void SquareSynth::emitBefore(std::int64_t sampleEnd) {
  if (sampleEnd <= nextSample_) return;
  std::vector<std::int16_t>& out = *sink_;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(sampleEnd - nextSample_));
  std::int16_t* dst = out.data() + start;
  const auto toSample = [](double value) {
    // Round to nearest by truncating a positive number (no library call).
    return static_cast<std::int16_t>(static_cast<int>(std::clamp(value, -32768.0, 32767.0) + 32768.5) - 32768);
  };
  const std::int64_t bufferEnd = bufferStart_ + static_cast<std::int64_t>(residual_.size());
  const std::int64_t inBuffer = std::min(sampleEnd, bufferEnd);
  int level = emittedLevel_;
  for (auto i = static_cast<std::size_t>(nextSample_ - bufferStart_); i < static_cast<std::size_t>(inBuffer - bufferStart_); ++i) {
    level += steps_[i];
    *dst++ = toSample((level + static_cast<double>(residual_[i])) * kAmplitude);
    steps_[i] = 0;
    residual_[i] = 0.0f;
  }
  // Past the buffer nothing is pending: the level holds.
  std::fill(dst, out.data() + out.size(), toSample(level * kAmplitude));
  if (sampleEnd >= bufferEnd) bufferStart_ = sampleEnd;
  emittedLevel_ = level;
  nextSample_ = sampleEnd;
}

int SquareSynth::tailSamples() const { return kHalfTaps; }

void SquareSynth::takePending(std::vector<std::int16_t>& out) {
  out.insert(out.end(), pendingOut_.begin(), pendingOut_.end());
  pendingOut_.clear();
}

void SquareSynth::renderUntil(Micros untilUs, std::vector<std::int16_t>& out) {
  takePending(out);
  if (finished_) return;
  const std::int64_t until = std::max(untilUs * kUnitsPerUs, horizonUnits_);
  sink_ = &out;
  runEdgesBefore(until);
  horizonUnits_ = until;
  // A change at `until` reaches back halfTaps-1 samples before its sample.
  emitBefore(positionOf(until).index + 1 - kHalfTaps);
  sink_ = &pendingOut_;
}

void SquareSynth::finish(Micros endUs, std::vector<std::int16_t>& out) {
  takePending(out);
  if (finished_) return;
  sink_ = &out;
  setDivisor(endUs, std::nullopt);
  emitBefore(positionOf(horizonUnits_).index + 1 + kHalfTaps);
  sink_ = &pendingOut_;
  finished_ = true;
}

}  // namespace sfx
