#include "services/synth/internal/blep_kernel.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace sfx {
namespace {

// The same sum lane by lane; the loop count is a multiple of the lanes (taps is
// a multiple of 8). Only multiplies and adds, never fused, so both widths agree.
using Lanes4 = float __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));

template <class Vec>
__attribute__((always_inline)) inline void addLanes(float* dst, const float* base, const float* slope, float w,
                                                    float amount, int taps) {
  constexpr int kLanes = sizeof(Vec) / sizeof(float);
  for (int j = 0; j < taps; j += kLanes) {
    Vec b, s, d;
    std::memcpy(&b, base + j, sizeof b);
    std::memcpy(&s, slope + j, sizeof s);
    std::memcpy(&d, dst + j, sizeof d);
    d += amount * (b + w * s);
    std::memcpy(dst + j, &d, sizeof d);
  }
}

void addPortable(float* dst, const float* base, const float* slope, float w, float amount, int taps) {
  addLanes<Lanes4>(dst, base, slope, w, amount, taps);
}

__attribute__((target("avx"))) void addWide(float* dst, const float* base, const float* slope, float w,
                                            float amount, int taps) {
  addLanes<Lanes8>(dst, base, slope, w, amount, taps);
}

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
  return __builtin_cpu_supports("avx") ? KernelPath::Wide : KernelPath::Portable;
}

BlepKernel::BlepKernel(const BlepDesign& design, KernelPath path)
    : halfTaps_(design.halfTaps),
      phases_(design.phases),
      path_(path),
      add_(path == KernelPath::Wide ? addWide : addPortable) {
  if (halfTaps_ < 4 || halfTaps_ % 4 != 0 || phases_ < 2 || design.cutoffCyclesPerSample <= 0.0 ||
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
  const std::size_t n = static_cast<std::size_t>(p) * taps();
  base_.resize(n);
  slope_.resize(n);
  for (int q = 0; q < p; ++q) {
    for (int j = 0; j < taps(); ++j) {
      const int m = j - w;
      const double a = residual(q, m);
      const double b = residual(q + 1, m);
      const std::size_t idx = static_cast<std::size_t>(q) * taps() + j;
      base_[idx] = static_cast<float>(a);
      slope_[idx] = static_cast<float>(b - a);
    }
  }
}

}  // namespace sfx
