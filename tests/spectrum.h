#pragma once
// Spectrum measurements for the synth tests: a Blackman-Harris window (sidelobes
// ~92 dB down), a radix-2 FFT, and levels in the units of a sine's amplitude.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace sfx::test {

inline std::vector<double> blackmanHarris(std::size_t n) {
  std::vector<double> w(n);
  const double k = 2.0 * std::numbers::pi / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = k * static_cast<double>(i);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  return w;
}

inline double dB(double ratio) { return 20.0 * std::log10(ratio); }

// Amplitude of the component at exactly `hz` (windowed correlation, so no
// scalloping whatever the bin grid).
inline double toneAmplitude(std::span<const std::int16_t> x, double hz, int rateHz) {
  const std::vector<double> w = blackmanHarris(x.size());
  std::complex<double> acc = 0.0;
  double wsum = 0.0;
  const double step = 2.0 * std::numbers::pi * hz / rateHz;
  for (std::size_t i = 0; i < x.size(); ++i) {
    acc += w[i] * x[i] * std::polar(1.0, -step * static_cast<double>(i));
    wsum += w[i];
  }
  return 2.0 * std::abs(acc) / wsum;
}

struct Spectrum {
  double binHz = 0.0;
  std::vector<double> amplitude;  // per bin, up to half the rate
};

// x.size() must be a power of two.
inline Spectrum amplitudeSpectrum(std::span<const std::int16_t> x, int rateHz) {
  const std::size_t n = x.size();
  const std::vector<double> w = blackmanHarris(n);
  std::vector<std::complex<double>> a(n);
  double wsum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = w[i] * x[i];
    wsum += w[i];
  }
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> root = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> tw = 1.0;
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * tw;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        tw *= root;
      }
    }
  }
  Spectrum s;
  s.binHz = static_cast<double>(rateHz) / static_cast<double>(n);
  s.amplitude.resize(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) s.amplitude[k] = 2.0 * std::abs(a[k]) / wsum;
  return s;
}

// The strongest component between loHz and hiHz that is not within guardBins
// of a multiple of f0Hz; and where it is.
struct Component {
  double hz = 0.0;
  double amplitude = 0.0;
};

inline Component strongestNonHarmonic(const Spectrum& s, double f0Hz, double loHz, double hiHz,
                                      double guardBins = 5.0) {
  Component worst;
  for (std::size_t k = 0; k < s.amplitude.size(); ++k) {
    const double hz = static_cast<double>(k) * s.binHz;
    if (hz < loHz || hz > hiHz) continue;
    const double nearestHarmonic = std::round(hz / f0Hz) * f0Hz;
    if (std::abs(hz - nearestHarmonic) <= guardBins * s.binHz) continue;
    if (s.amplitude[k] > worst.amplitude) worst = {hz, s.amplitude[k]};
  }
  return worst;
}

inline double rms(std::span<const std::int16_t> x) {
  double sum = 0.0;
  for (const std::int16_t v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

}  // namespace sfx::test
