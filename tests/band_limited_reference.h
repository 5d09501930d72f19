#pragma once
// An independent rendering of the speaker's ideal square, to hold the synth
// against. It shares nothing with the synth: the square's edges are worked out
// from the speaker changes in plain doubles, the square is integrated exactly
// over each cell of a fine grid (kCellsPerSample cells a sample), and one long
// Kaiser-windowed low-pass, evaluated at each output sample, takes it down to
// the output rate. Levels are in units of A (the square is +-1).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace sfx::test {

// Modified Bessel function of the first kind, order 0, for the Kaiser windows.
inline double besselI0(double x) {
  const double q = x * x / 4.0;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 300 && term > sum * 1e-18; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

struct ReferenceChange {
  std::int64_t atUs;
  std::optional<std::uint16_t> divisor;  // the timer divisor (0 counts as 65536), or silence
};

struct LevelChange {
  double atTicks;  // in timer ticks (1/1193181 s) from time 0
  int level;       // from then on: -1, 0 or +1
};

// The ideal square, in order, up to untilTicks: halves of d/2 ticks; a retune
// keeps the level and the share of the half-cycle still to run; a tone from
// silence starts high; silence is 0.
inline std::vector<LevelChange> idealSquare(std::span<const ReferenceChange> changes, double untilTicks) {
  std::vector<LevelChange> out;
  double divisor = 0.0;  // 0: silent
  int level = 0;
  double nextEdge = 0.0;
  const auto runEdgesBefore = [&](double t) {
    if (divisor == 0.0) return;
    while (nextEdge < t) {
      level = -level;
      out.push_back({nextEdge, level});
      nextEdge += divisor / 2.0;
    }
  };
  for (const ReferenceChange& c : changes) {
    const double t = static_cast<double>(c.atUs) * 1193181.0 / 1e6;
    runEdgesBefore(t);
    const double d = c.divisor ? (*c.divisor == 0 ? 65536.0 : *c.divisor) : 0.0;
    if (d == 0.0) {
      if (level != 0) out.push_back({t, 0});
      level = 0;
    } else if (divisor == 0.0) {
      level = 1;
      out.push_back({t, 1});
      nextEdge = t + d / 2.0;
    } else {
      nextEdge = t + (nextEdge - t) * d / divisor;
    }
    divisor = d;
  }
  runEdgesBefore(untilTicks);
  return out;
}

class ReferenceRenderer {
 public:
  // Averaging over cells lets edges far above the band fold back in at about
  // (f / cell rate)^2 of their level; with Low noise's ultrasonic edges, 64 cells
  // a sample would limit the check to -67 dB, 128 to -74 dB, 256 to -77 dB.
  static constexpr int kCellsPerSample = 128;
  static constexpr int kHalfWidthSamples = 48;
  static constexpr double kCutoff = 0.4375;  // cycles per sample: 21 kHz at 48 kHz, flat to ~0.40
  static constexpr double kBeta = 12.0;      // ~120 dB down from ~0.48 on

  ReferenceRenderer() {
    const int n = 2 * kHalfWidthSamples * kCellsPerSample;
    taps_.resize(static_cast<std::size_t>(n));
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
      // The cell's centre, in samples from the output sample.
      const double x = (j - n / 2 + 0.5) / kCellsPerSample;
      const double r = x / kHalfWidthSamples;
      const double y = 2.0 * kCutoff * x;
      const double sinc = std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
      const double window = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(kBeta);
      taps_[static_cast<std::size_t>(j)] = sinc * window;
      sum += taps_[static_cast<std::size_t>(j)];
    }
    for (double& t : taps_) t /= sum;  // DC passes at exactly 1
  }

  // Samples firstSample .. firstSample+count-1 at rateHz of the square.
  std::vector<double> render(std::span<const LevelChange> square, int rateHz, std::int64_t firstSample,
                             std::size_t count) const {
    const std::int64_t firstCell = (firstSample - kHalfWidthSamples) * kCellsPerSample;
    const std::size_t cells = (count + 2 * kHalfWidthSamples) * kCellsPerSample;
    const double cellsPerTick = static_cast<double>(rateHz) * kCellsPerSample / 1193181.0;
    // Each cell's average level: level changes as a difference array, split
    // between the cell an edge falls in and the next, then summed up.
    std::vector<double> cell(cells + 1, 0.0);
    int level = 0;
    for (const LevelChange& e : square) {
      const double at = e.atTicks * cellsPerTick - static_cast<double>(firstCell);
      const int delta = e.level - level;
      level = e.level;
      if (at < 0.0) {
        cell[0] += delta;
        continue;
      }
      if (at >= static_cast<double>(cells)) break;
      const auto k = static_cast<std::size_t>(at);
      const double frac = at - static_cast<double>(k);
      cell[k] += delta * (1.0 - frac);
      cell[k + 1] += delta * frac;
    }
    double running = 0.0;
    for (double& c : cell) c = running += c;

    std::vector<double> out(count);
    for (std::size_t n = 0; n < count; ++n) {
      const double* c = cell.data() + n * kCellsPerSample;
      double acc = 0.0;
      for (std::size_t j = 0; j < taps_.size(); ++j) acc += c[j] * taps_[j];
      out[n] = acc;
    }
    return out;
  }

 private:
  std::vector<double> taps_;
};

// A plain windowed-sinc low-pass at the output rate that keeps a band (flat to
// within 1e-5 below passCyclesPerSample) and drops what lies 0.02 above it.
inline std::vector<double> bandFilter(double passCyclesPerSample, int halfTaps = 200) {
  const double cutoff = passCyclesPerSample + 0.01;
  constexpr double kBetaBand = 10.0;
  std::vector<double> h(static_cast<std::size_t>(2 * halfTaps + 1));
  double sum = 0.0;
  for (int j = -halfTaps; j <= halfTaps; ++j) {
    const double r = static_cast<double>(j) / (halfTaps + 1);
    const double y = 2.0 * cutoff * j;
    const double sinc = j == 0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
    h[static_cast<std::size_t>(j + halfTaps)] = sinc * besselI0(kBetaBand * std::sqrt(1.0 - r * r)) / besselI0(kBetaBand);
    sum += h[static_cast<std::size_t>(j + halfTaps)];
  }
  for (double& v : h) v /= sum;
  return h;
}

// x filtered by h, for the samples where h fits wholly: x[half .. size-half).
inline std::vector<double> filtered(std::span<const double> x, std::span<const double> h) {
  const std::size_t half = h.size() / 2;
  std::vector<double> y;
  for (std::size_t n = half; n + half < x.size(); ++n) {
    double acc = 0.0;
    for (std::size_t j = 0; j < h.size(); ++j) acc += x[n - half + j] * h[j];
    y.push_back(acc);
  }
  return y;
}

}  // namespace sfx::test
