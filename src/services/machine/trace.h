#pragma once
// A record of the operations an effect makes, each stamped with the virtual
// time at which it was made.
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "services/pc/time_units.h"

namespace sfx {

enum class Op : std::uint8_t { Time, Srand, Rand, Kbhit, Sound, Nosound, Delay, Getch };

std::string_view opName(Op op);

struct TraceEvent {
  Micros atUs;
  Op op;
  std::int64_t value;  // unused for nosound
  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void record(const TraceEvent& event) = 0;
};

// Keeps every event in memory (tests, summaries).
class TraceLog final : public TraceSink {
 public:
  void record(const TraceEvent& event) override { events.push_back(event); }
  std::vector<TraceEvent> events;
};

// Writes one tab-separated line per event: time in µs, operation, value.
class TraceWriter final : public TraceSink {
 public:
  explicit TraceWriter(std::ostream& out) : out_(out) {}
  void record(const TraceEvent& event) override;

 private:
  std::ostream& out_;
};

void writeTraceLine(std::ostream& out, const TraceEvent& event);

}  // namespace sfx
