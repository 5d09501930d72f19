#include "services/synth/internal/blep_kernel.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace sfx {
namespace {

// Both paths add each step's residual over a window of whole vectors that
// starts on a multiple of the lane count (the rows' zero padding fills the rest
// of the window: adding +0 changes nothing), and add to each sample the steps'
// shares in the order of the steps, with only multiplies and adds, never fused:
// so both give the same bits.
using Lanes4 = float __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));

// Unaligned whole-vector access, as the compiler's own intrinsics spell it. The
// vectors go by reference: passed or returned by value, a 32-byte vector would
// not match the baseline ABI.
using Lanes4Unaligned = float __attribute__((vector_size(16), aligned(4), may_alias));
using Lanes8Unaligned = float __attribute__((vector_size(32), aligned(4), may_alias));

__attribute__((always_inline)) inline void loadInto(Lanes4& v, const float* from) {
  v = *reinterpret_cast<const Lanes4Unaligned*>(from);
}
__attribute__((always_inline)) inline void storeFrom(float* to, const Lanes4& v) {
  *reinterpret_cast<Lanes4Unaligned*>(to) = v;
}

// Portable: each step straight into the buffer. Steps close together touch the
// very same vectors, which the processor forwards from store to load.
void addPortable(float* buffer, std::span<const KernelStep> steps, const float* base, const float* slope,
                 std::size_t phaseStride, int taps) {
  constexpr std::size_t kLanes = 4;
  for (const KernelStep& step : steps) {
    const std::size_t shift = step.offset % kLanes;
    float* dst = buffer + (step.offset - shift);
    const float* b = base + static_cast<std::size_t>(step.phase) * phaseStride - shift;
    const float* s = slope + static_cast<std::size_t>(step.phase) * phaseStride - shift;
    for (std::size_t j = 0; j < static_cast<std::size_t>(taps) + kLanes; j += kLanes) {
      Lanes4 d, bv, sv;
      loadInto(d, dst + j);
      loadInto(bv, b + j);
      loadInto(sv, s + j);
      d += step.amount * (bv + step.w * sv);
      storeFrom(dst + j, d);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((always_inline)) inline void loadInto(Lanes8& v, const float* from) {
  v = *reinterpret_cast<const Lanes8Unaligned*>(from);
}
__attribute__((always_inline)) inline void storeFrom(float* to, const Lanes8& v) {
  *reinterpret_cast<Lanes8Unaligned*>(to) = v;
}

// Wide: the samples the steps are working on stay in eight registers, a window
// that slides along the buffer; each step adds into them and memory is touched
// once per vector, not once per step. (Made for the kernel's 48 taps: its
// window of 56 floats fits the registers' 64.) The loops over the vectors are
// unrolled, or GCC keeps the window on the stack and slides it with memmove.
__attribute__((target("avx"))) void addWide(float* buffer, std::span<const KernelStep> steps, const float* base,
                                            const float* slope, std::size_t phaseStride, int) {
  constexpr std::size_t kLanes = 8;
  constexpr std::size_t kVectors = 8;
  constexpr std::size_t kUsed = 7;  // 48 taps plus up to 7 of padding
  Lanes8 acc[kVectors];
  std::size_t at = steps.front().offset - steps.front().offset % kLanes;
#pragma GCC unroll 8
  for (std::size_t v = 0; v < kVectors; ++v) loadInto(acc[v], buffer + at + v * kLanes);
  for (const KernelStep& step : steps) {
    const std::size_t shift = step.offset % kLanes;
    const std::size_t from = step.offset - shift;
    if (from >= at + kVectors * kLanes) {
#pragma GCC unroll 8
      for (std::size_t v = 0; v < kVectors; ++v) storeFrom(buffer + at + v * kLanes, acc[v]);
      at = from;
#pragma GCC unroll 8
      for (std::size_t v = 0; v < kVectors; ++v) loadInto(acc[v], buffer + at + v * kLanes);
    }
    while (at < from) {
      storeFrom(buffer + at, acc[0]);
#pragma GCC unroll 8
      for (std::size_t v = 0; v + 1 < kVectors; ++v) acc[v] = acc[v + 1];
      at += kLanes;
      loadInto(acc[kVectors - 1], buffer + at + (kVectors - 1) * kLanes);
    }
    const float* b = base + static_cast<std::size_t>(step.phase) * phaseStride - shift;
    const float* s = slope + static_cast<std::size_t>(step.phase) * phaseStride - shift;
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kUsed; ++v) {
      Lanes8 bv, sv;
      loadInto(bv, b + v * kLanes);
      loadInto(sv, s + v * kLanes);
      acc[v] += step.amount * (bv + step.w * sv);
    }
  }
#pragma GCC unroll 8
  for (std::size_t v = 0; v < kVectors; ++v) storeFrom(buffer + at + v * kLanes, acc[v]);
}
#else
// Elsewhere (WebAssembly) only the portable path exists.
constexpr auto addWide = addPortable;
#endif

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x) {
  const double q = x * x / 4.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// The band-limited impulse at x samples from its centre.
double impulse(double x, double cutoff, double halfWidth, double beta, double i0Beta) {
  const double r = x / halfWidth;
  if (std::abs(r) >= 1.0) return 0.0;
  const double window = besselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
  const double y = 2.0 * cutoff * x;
  const double sinc = y == 0.0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
  return 2.0 * cutoff * sinc * window;
}

}  // namespace

KernelPath bestKernelPath() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx") ? KernelPath::Wide : KernelPath::Portable;
#else
  return KernelPath::Portable;
#endif
}

BlepKernel::BlepKernel(const BlepDesign& design, KernelPath path)
    : halfTaps_(design.halfTaps),
      phases_(design.phases),
      path_(path),
      add_(path == KernelPath::Wide ? addWide : addPortable) {
  if (halfTaps_ < 4 || halfTaps_ % 4 != 0 || (path == KernelPath::Wide && halfTaps_ != 24) || phases_ < 2 || design.cutoffCyclesPerSample <= 0.0 ||
      design.cutoffCyclesPerSample >= 1.0)
    throw std::invalid_argument("bad band-limited step design");
  const int w = halfTaps_;
  const int p = phases_;
  const double beta = design.kaiserBeta;
  const double i0Beta = besselI0(beta);
  const double fc = design.cutoffCyclesPerSample;

  // The step (running integral of the impulse) on a grid of 1/phases from
  // -halfTaps to +halfTaps, by Simpson's rule on each grid interval: the
  // impulse is needed at every half grid point.
  const int gridPoints = 2 * w * p + 1;
  std::vector<double> impulseAt(static_cast<std::size_t>(2 * gridPoints - 1));
  for (std::size_t k = 0; k < impulseAt.size(); ++k)
    impulseAt[k] = impulse(-w + static_cast<double>(k) / (2.0 * p), fc, w, beta, i0Beta);
  std::vector<double> step(static_cast<std::size_t>(gridPoints));
  const double dx = 1.0 / p;
  double sum = 0.0;
  step[0] = 0.0;
  for (std::size_t k = 1; k < step.size(); ++k) {
    sum += dx / 6.0 * (impulseAt[2 * k - 2] + 4.0 * impulseAt[2 * k - 1] + impulseAt[2 * k]);
    step[k] = sum;
  }
  for (double& s : step) s /= sum;  // settle exactly on 1, so the level never drifts

  // Residual for phase q (edge at frac = q/p past sample i) at sample i+1+m,
  // m in [-w, w): the step at x = 1 + m - frac minus the ideal step there.
  auto residual = [&](int q, int m) {
    const int k = (1 + m + w) * p - q;
    return step[static_cast<std::size_t>(k)] - (m >= 0 ? 1.0 : 0.0);
  };
  table_.assign(static_cast<std::size_t>(p) * 2 * rowFloats(), 0.0f);
  for (int q = 0; q < p; ++q) {
    for (int j = 0; j < taps(); ++j) {
      const int m = j - w;
      const double a = residual(q, m);
      const double b = residual(q + 1, m);
      const std::size_t idx = static_cast<std::size_t>(q) * 2 * rowFloats() + kRowPad + static_cast<std::size_t>(j);
      table_[idx] = static_cast<float>(a);
      table_[idx + rowFloats()] = static_cast<float>(b - a);
    }
  }
}

}  // namespace sfx
