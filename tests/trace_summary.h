#pragma once
// Test helpers: run routines on a scripted reference machine and read its trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/machine/machine.h"
#include "services/pc/timer.h"
#include "services/machine/scripted_host.h"
#include "services/dos/dos.h"
#include "services/machine/trace.h"

namespace sfx::testing {

// A scripted host, the trace it records and the machine between them.
struct Rig {
  explicit Rig(std::uint8_t startupAttr = 0x07) : machine(host, &log, startupAttr) {
    host.onSpeaker([this](Micros atUs, std::optional<std::uint16_t> divisor) {
      speaker.push_back({atUs, divisor});
    });
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  struct SpeakerChange {
    Micros atUs;
    std::optional<std::uint16_t> divisor;
    friend bool operator==(const SpeakerChange&, const SpeakerChange&) = default;
  };

  ScriptedHost host;
  TraceLog log;
  Machine machine;
  std::vector<SpeakerChange> speaker;
};

inline const std::vector<TraceEvent>& events(const Rig& rig) { return rig.log.events; }

inline std::vector<Op> opsOf(const std::vector<TraceEvent>& trace) {
  std::vector<Op> ops;
  for (const TraceEvent& e : trace) ops.push_back(e.op);
  return ops;
}

inline std::vector<std::int64_t> valuesOf(const std::vector<TraceEvent>& trace, Op op) {
  std::vector<std::int64_t> values;
  for (const TraceEvent& e : trace)
    if (e.op == op) values.push_back(e.value);
  return values;
}

inline std::size_t countOf(const std::vector<TraceEvent>& trace, Op op) { return valuesOf(trace, op).size(); }

// The reference machine's cost of each operation, in µs.
inline Micros costUs(const TraceEvent& e) {
  switch (e.op) {
    case Op::Kbhit: return 100;
    case Op::Rand: return 50;
    case Op::Sound:
    case Op::Nosound: return 25;
    case Op::Delay: return e.value * 1000;
    case Op::Time:
    case Op::Srand:
    case Op::Getch: return 0;
  }
  return -1;
}

// Each operation is stamped with the previous stamp plus the previous cost;
// a getch may wait for its key, so the stamp after it is at least that.
inline ::testing::AssertionResult stampsFollowCosts(const std::vector<TraceEvent>& trace, Micros startUs = 0) {
  Micros expected = startUs;
  for (std::size_t n = 0; n < trace.size(); ++n) {
    const TraceEvent& e = trace[n];
    if (e.atUs != expected)
      return ::testing::AssertionFailure() << "event " << n << " (" << opName(e.op) << ") at " << e.atUs
                                           << " µs, expected " << expected;
    expected = e.atUs + costUs(e);
  }
  return ::testing::AssertionSuccess();
}

// The speaker changes that the trace's tone calls imply: a tone of 18 Hz or
// less changes nothing, a repeat of the sounding divisor is no change.
inline std::vector<Rig::SpeakerChange> speakerFromTrace(const std::vector<TraceEvent>& trace) {
  std::vector<Rig::SpeakerChange> changes;
  std::optional<std::uint16_t> now;
  for (const TraceEvent& e : trace) {
    std::optional<std::uint16_t> next = now;
    if (e.op == Op::Sound && e.value > 18) next = static_cast<std::uint16_t>(1193181 / e.value);
    if (e.op == Op::Nosound) next = std::nullopt;
    if (next != now) changes.push_back({e.atUs, next});
    now = next;
  }
  return changes;
}

// The generator of the reference machine, written out independently.
struct Lcg {
  std::uint32_t state = 1;
  int next() {
    state = state * 22695477u + 1u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

inline int below(int r, int n) { return static_cast<int>(static_cast<std::int64_t>(r) * n / 32768); }

// The events between the first Kbhit at or after `from` and the next Kbhit.
struct Iteration {
  std::size_t begin;  // index of its Kbhit
  std::size_t end;    // one past its last event
};

// Splits the trace at every key test.
inline std::vector<Iteration> splitAtKeyTests(const std::vector<TraceEvent>& trace) {
  std::vector<Iteration> parts;
  for (std::size_t n = 0; n < trace.size(); ++n) {
    if (trace[n].op != Op::Kbhit) continue;
    if (!parts.empty()) parts.back().end = n;
    parts.push_back({n, trace.size()});
  }
  return parts;
}

inline std::vector<TraceEvent> slice(const std::vector<TraceEvent>& trace, std::size_t begin, std::size_t end) {
  return {trace.begin() + static_cast<std::ptrdiff_t>(begin), trace.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace sfx::testing
