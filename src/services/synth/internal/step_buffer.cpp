#include "services/synth/internal/step_buffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace sfx {
namespace {

constexpr std::size_t kInitialSamples = 2048;
constexpr std::int64_t kRebaseSamples = std::int64_t{1} << 20;

// The step's cutoff is relative to the rate, so one table serves every rate;
// it is built once, for the path in use only, not for every stream.
const BlepKernel& standardKernel(KernelPath path) {
  if (path == KernelPath::Wide) {
    static const BlepKernel wide(kStepDesign, KernelPath::Wide);
    return wide;
  }
  static const BlepKernel portable(kStepDesign, KernelPath::Portable);
  return portable;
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
  resize(kInitialSamples);
}

void StepBuffer::resize(std::size_t samples) {
  // Aligned to a cache line, so the kernel's whole-vector windows never straddle two.
  constexpr std::size_t kLineFloats = 64 / sizeof(float);
  std::vector<float> store(samples + kLineFloats, 0.0f);
  const auto address = reinterpret_cast<std::uintptr_t>(store.data());
  const std::size_t skew = (kLineFloats - address / sizeof(float) % kLineFloats) % kLineFloats;
  std::copy(residual(), residual() + size_, store.data() + skew);
  residualStore_ = std::move(store);
  skew_ = skew;
  size_ = samples;
  steps_.resize(samples, 0);
}

StepBuffer::Position StepBuffer::farPositionOf(MicroTicks at) const {
  const __int128 n = static_cast<__int128>(at) * rateNum_;
  const auto den = static_cast<__int128>(unitDen_);
  __int128 q = n / den;
  __int128 r = n % den;
  if (r < 0) {
    r += den;
    --q;
  }
  return {static_cast<std::int64_t>(q), static_cast<double>(static_cast<std::int64_t>(r)) * fracPerRem_};
}

std::int64_t StepBuffer::sampleAt(MicroTicks at) const { return positionOf(at).index; }

void StepBuffer::stepTooEarly() { throw std::logic_error("a step reaches samples already read"); }

void StepBuffer::grow(std::size_t end) { resize(std::max(end + BlepKernel::kWindowSlack, 2 * size_)); }

void StepBuffer::flush() {
  if (queued_ == 0) return;
  kernel_.add(residual(), std::span<const KernelStep>(queue_.data(), queued_));
  // Offsets do not decrease: the last step reaches furthest.
  used_ = std::max(used_, queue_[queued_ - 1].offset + static_cast<std::size_t>(kernel_.taps()));
  queued_ = 0;
}

void StepBuffer::read(std::span<double> out) {
  if (start_ < 0) take(static_cast<std::size_t>(-start_), nullptr);  // residuals before time 0
  take(out.size(), out.data());
}

void StepBuffer::take(std::size_t count, double* dst) {
  flush();
  const std::size_t stored = std::min(count, used_);
  int level = level_;
  float* const pending = residual();
  if (dst != nullptr) {
    for (std::size_t i = 0; i < stored; ++i) {
      level += steps_[i];
      dst[i] = level + static_cast<double>(pending[i]);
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
  std::copy(pending + n, pending + u, pending);
  std::copy(steps_.begin() + n, steps_.begin() + u, steps_.begin());
  std::fill(pending + (u - n), pending + u, 0.0f);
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
