#include "services/synth/internal/step_buffer.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace sfx {
namespace {

constexpr std::size_t kInitialSamples = 2048;
constexpr std::int64_t kRebaseSamples = std::int64_t{1} << 20;

// The step's cutoff is relative to the rate, so one table serves every rate;
// it is built once per path, not for every stream.
const BlepKernel& standardKernel(KernelPath path) {
  static const BlepKernel portable(kStepDesign, KernelPath::Portable);
  static const BlepKernel wide(kStepDesign, KernelPath::Wide);
  return path == KernelPath::Wide ? wide : portable;
}

}  // namespace

StepBuffer::StepBuffer(int sampleRateHz, KernelPath path)
    : kernel_(standardKernel(path)), start_(-kernel_.taps()) {
  const std::int64_t g = std::gcd(static_cast<std::int64_t>(sampleRateHz), kMicroTicksPerSecond);
  rateNum_ = sampleRateHz / g;
  unitDen_ = static_cast<std::uint64_t>(kMicroTicksPerSecond / g);
  reciprocal_ = std::numeric_limits<std::uint64_t>::max() / unitDen_;
  fracPerRem_ = 1.0 / static_cast<double>(unitDen_);
  fastSpan_ = std::numeric_limits<std::int64_t>::max() / rateNum_;
  residual_.assign(kInitialSamples, 0.0f);
  steps_.assign(kInitialSamples, 0);
}

StepBuffer::Position StepBuffer::positionOf(MicroTicks at) const {
  const MicroTicks rel = at - originTicks_;
  if (rel >= 0 && rel <= fastSpan_) {
    // n / unitDen_ by a multiply: the estimate is at most two short.
    const std::uint64_t n = static_cast<std::uint64_t>(rel) * static_cast<std::uint64_t>(rateNum_);
    auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * reciprocal_) >> 64);
    std::uint64_t r = n - q * unitDen_;
    while (r >= unitDen_) {
      r -= unitDen_;
      ++q;
    }
    return {originSample_ + static_cast<std::int64_t>(q), static_cast<double>(r) * fracPerRem_};
  }
  // Far from the origin (a long silence): exactly, the slow way.
  const __int128 n = static_cast<__int128>(at) * rateNum_;
  const auto den = static_cast<__int128>(unitDen_);
  __int128 q = n / den;
  __int128 r = n % den;
  if (r < 0) {
    r += den;
    --q;
  }
  return {static_cast<std::int64_t>(q), static_cast<double>(r) * fracPerRem_};
}

void StepBuffer::addStep(MicroTicks at, int delta) {
  const Position pos = positionOf(at);
  const std::int64_t first = pos.index + 1 - kernel_.halfTaps();  // the first sample it reaches
  if (first < start_) throw std::logic_error("a step reaches samples already read");
  const auto offset = static_cast<std::size_t>(first - start_);
  const auto end = offset + static_cast<std::size_t>(kernel_.taps());
  if (end > residual_.size()) {
    const std::size_t size = std::max(end, 2 * residual_.size());
    residual_.resize(size, 0.0f);
    steps_.resize(size, 0);
  }
  used_ = std::max(used_, end);

  const double scaled = pos.frac * kernel_.phases();
  const int phase = std::min(static_cast<int>(scaled), kernel_.phases() - 1);
  kernel_.add(residual_.data() + offset, phase, static_cast<float>(scaled - phase), static_cast<float>(delta));
  steps_[offset + static_cast<std::size_t>(kernel_.halfTaps())] += delta;
}

void StepBuffer::read(std::span<double> out) {
  if (start_ < 0) take(static_cast<std::size_t>(-start_), nullptr);  // residuals before time 0
  take(out.size(), out.data());
}

void StepBuffer::take(std::size_t count, double* dst) {
  const std::size_t stored = std::min(count, used_);
  int level = level_;
  if (dst != nullptr) {
    for (std::size_t i = 0; i < stored; ++i) {
      level += steps_[i];
      dst[i] = level + static_cast<double>(residual_[i]);
    }
    // Past what is stored nothing is pending: the level holds.
    std::fill(dst + stored, dst + count, static_cast<double>(level));
  } else {
    for (std::size_t i = 0; i < stored; ++i) level += steps_[i];
  }
  level_ = level;
  // Slide what is still pending (about one kernel's length) to the front; all
  // from there to what was used is zero again.
  const auto n = static_cast<std::ptrdiff_t>(std::min(count, used_));
  const auto u = static_cast<std::ptrdiff_t>(used_);
  std::copy(residual_.begin() + n, residual_.begin() + u, residual_.begin());
  std::copy(steps_.begin() + n, steps_.begin() + u, steps_.begin());
  std::fill(residual_.begin() + (u - n), residual_.begin() + u, 0.0f);
  std::fill(steps_.begin() + (u - n), steps_.begin() + u, 0);
  used_ -= static_cast<std::size_t>(n);
  start_ += static_cast<std::int64_t>(count);
  if (start_ - originSample_ > kRebaseSamples) rebase();
}

void StepBuffer::rebase() {
  // Keep the 64-bit path's numbers small: a new origin on a whole micro-tick,
  // well before any sample a later step can reach.
  const std::int64_t sample = (start_ - 2 * kernel_.taps()) / rateNum_ * rateNum_;
  if (sample <= originSample_) return;
  originSample_ = sample;
  originTicks_ = static_cast<MicroTicks>(static_cast<__int128>(sample / rateNum_) * static_cast<__int128>(unitDen_));
}

}  // namespace sfx
