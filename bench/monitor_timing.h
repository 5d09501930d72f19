#pragma once
// Reading a recording of the sink's monitor for when things were heard: which
// samples are loud, where a quiet stretch starts, and when the recorder wrote
// a sample (from the file's growth, watched about every millisecond).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace speakerfx_bench {

constexpr double kSamplesPerMs = 48.0;
constexpr std::size_t kQuietRunSamples = 960;  // 20 ms: White Noise is never quiet for 10 ms

inline bool loud(std::int16_t v) { return v > 1000 || v < -1000; }

// The last sample of each chunk was rendered as the chunk came; earlier ones
// one sample duration apart before it.
struct Growth {
  std::vector<std::pair<double, std::size_t>> points;  // ms since the origin, samples in the file
  std::optional<double> renderedAtMs(std::size_t sample) const {
    for (const auto& [ms, size] : points)
      if (size > sample) return ms - static_cast<double>(size - 1 - sample) / kSamplesPerMs;
    return std::nullopt;
  }
};

// The first loud sample from `from` on, and the first sample of the first
// quiet stretch from `from` on.
inline std::optional<std::size_t> firstLoud(const std::vector<std::int16_t>& x, std::size_t from) {
  for (std::size_t i = from; i < x.size(); ++i)
    if (loud(x[i])) return i;
  return std::nullopt;
}
inline std::optional<std::size_t> firstQuietStretch(const std::vector<std::int16_t>& x, std::size_t from) {
  std::size_t run = 0;
  for (std::size_t i = from; i < x.size(); ++i) {
    run = loud(x[i]) ? 0 : run + 1;
    if (run == kQuietRunSamples) return i + 1 - run;
  }
  return std::nullopt;
}

}  // namespace speakerfx_bench
