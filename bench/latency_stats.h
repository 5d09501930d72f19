#pragma once
// The median and the largest of a set of measured latencies, for the live figures.
#include <algorithm>
#include <vector>

namespace speakerfx_bench {

struct Stats {
  double median = 0, max = 0;
  int count = 0;
};

inline Stats statsOf(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.count = static_cast<int>(v.size());
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.max = v.back();
  return s;
}

}  // namespace speakerfx_bench
