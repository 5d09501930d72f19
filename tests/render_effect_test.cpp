// Rendering effects and tones into samples and traces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/render_effect.h"
#include "services/pc/key_codes.h"
#include "services/synth/speaker_pipeline.h"
#include "trace_summary.h"

namespace sfx {
namespace {

// The band-limited square alone, which these tests compare with the synth.
constexpr VoiceSettings kIdeal{SpeakerModel::Ideal, 100};

namespace fs = std::filesystem;
using testing::costUs;
using testing::countOf;
using testing::stampsFollowCosts;
using testing::valuesOf;

// Renders effects and tones in memory and checks the samples against the trace of operations from
// the same run. The helper render() looks an effect up by name, runs it with a fixed clock reading
// and an optional key time, and returns samples, trace and result together. The trace gives the
// expected end time, samplesBefore() turns that into a sample count, and tailAllowance() bounds
// what the synthesiser may add after it. The tone tests count cycles in the samples instead, and
// the hour-long test keeps only running totals so that its own memory stays flat.
struct Rendered {
  std::vector<std::int16_t> samples;
  std::vector<TraceEvent> trace;
  RenderResult result;
};

// The clock reading becomes the seed of an effect that reads the clock. Without a key time a
// looping effect ends at the default one, while a one-shot plays to its own end.
Rendered render(std::string_view name, std::int32_t clockSeconds, std::optional<Micros> keyAtUs,
                int rateHz = 48000) {
  const Effect* effect = findEffect(name);
  EXPECT_NE(effect, nullptr) << name;
  Rendered out;
  TraceLog log;
  // Samples arrive in blocks, so each call appends to what earlier calls left.
  const SampleSink sink = [&out](std::span<const std::int16_t> s) { out.samples.insert(out.samples.end(), s.begin(), s.end()); };
  out.result = renderEffect(*effect, RenderRequest{rateHz, clockSeconds, keyAtUs, kIdeal}, &log, &sink);
  out.trace = std::move(log.events);
  return out;
}

// Where the trace says the effect ended: its last stamp plus that operation's cost.
Micros traceEndUs(const std::vector<TraceEvent>& trace) {
  // An empty trace has no last event to read, so it counts as ending at 0.
  return trace.empty() ? 0 : trace.back().atUs + costUs(trace.back());
}

// The samples before endUs, and how many more the synthesiser's tail may add.
std::int64_t samplesBefore(Micros endUs, int rateHz) { return endUs * rateHz / kMicrosPerSecond; }
std::int64_t tailAllowance(int rateHz, const VoiceSettings& voice = kIdeal) {
  // samplesBefore() drops any part of a sample, and the extra 2 leaves room for such rounding on
  // top of the pipeline's own closing samples.
  return SpeakerPipeline(rateHz, voice).finishSamples() + 2;
}

// ---------------------------------------------------------------------------
// Length: the audio lasts exactly as long as the trace.

struct LengthCase {
  std::string_view effect;
  // Passed to render() as the clock reading, not set in the generator directly.
  std::int32_t seed;
  // Empty for the effects that must end without a key.
  std::optional<Micros> keyAtUs;
  int rateHz;
};

TEST(RenderEffect, AudioLastsAsLongAsTheTrace) {
  const std::vector<LengthCase> cases = {
      {"phone", 1, 1 * kMicrosPerSecond, 48000},
      {"crash", 1, std::nullopt, 48000},
      {"whoopie", 2, std::nullopt, 44100},
      {"fried-egg", 3, 500'000, 8000},
      {"jungle", 4, 2 * kMicrosPerSecond, 192000},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + " at " + std::to_string(c.rateHz) + " Hz");
    const Rendered r = render(c.effect, c.seed, c.keyAtUs, c.rateHz);
    ASSERT_FALSE(r.trace.empty());
    EXPECT_TRUE(stampsFollowCosts(r.trace));
    EXPECT_EQ(r.result.endUs, traceEndUs(r.trace));
    EXPECT_EQ(r.result.samples, static_cast<std::int64_t>(r.samples.size()));
    // A negative difference means that sound was lost, a large one that silence or sound was added
    // beyond the tail. At 8000 Hz a slip of one millisecond is already 8 samples.
    const std::int64_t extra = r.result.samples - samplesBefore(r.result.endUs, c.rateHz);
    EXPECT_GE(extra, 0);
    EXPECT_LE(extra, tailAllowance(c.rateHz));
    // The effect is heard, and the speaker is silent when it returns.
    EXPECT_GT(*std::max_element(r.samples.begin(), r.samples.end()), 4000);
    // An effect that a key ends may read that key after switching the speaker off, so a closing
    // Getch is stepped over and the event before it must be the Nosound.
    EXPECT_EQ(r.trace.back().op == Op::Getch ? r.trace[r.trace.size() - 2].op : r.trace.back().op, Op::Nosound);
    if (c.keyAtUs) {
      // The effect may run on past the key until it next tests for one, but it must not stop
      // before the key is there.
      EXPECT_GE(r.result.endUs, *c.keyAtUs);
    }
  }
}

TEST(RenderEffect, LoopingEffectsStopAtFiveSecondsByDefault) {
  for (const Effect& e : kEffects) {
    if (e.kind != EffectKind::Looping) continue;
    SCOPED_TRACE(e.name);
    const Rendered r = render(e.name, 9, std::nullopt, 8000);
    ASSERT_GE(r.trace.size(), 2u);
    // The expected event borrows the actual stamp, so only the operation and the key code are
    // really compared here; the time is checked by the two bounds that follow.
    EXPECT_EQ(r.trace.back(), (TraceEvent{r.trace.back().atUs, Op::Getch, kEscCode}));
    EXPECT_GE(r.result.endUs, kDefaultKeyAtUs);
    EXPECT_LT(r.result.endUs, kDefaultKeyAtUs + kMicrosPerSecond);
    // The closing Getch took the key, so none is left for the caller.
    EXPECT_EQ(r.result.keysLeft, 0u);
  }
}

// ---------------------------------------------------------------------------
// Seeding and keys.

TEST(RenderEffect, LowNoiseStartsFromTheGeneratorsStartUpState) {
  const Rendered r = render("low-noise", 4242, 200'000);
  const std::vector<std::int64_t> delays = valuesOf(r.trace, Op::Delay);
  // Stops the test here if the trace is short, because the next line copies ten values without
  // looking at the size.
  ASSERT_GE(delays.size(), 10u);
  EXPECT_EQ(std::vector<std::int64_t>(delays.begin(), delays.begin() + 10),
            (std::vector<std::int64_t>{0, 0, 3, 0, 3, 2, 5, 1, 7, 9}));
  // With neither a clock reading nor a seeding in the trace, the 4242 passed in has no effect on
  // the delays above.
  EXPECT_EQ(countOf(r.trace, Op::Time), 0u);
  EXPECT_EQ(countOf(r.trace, Op::Srand), 0u);
}

TEST(RenderEffect, TheSeedIsWhatTheClockReads) {
  const Rendered r = render("jungle", 42, kMicrosPerSecond);
  ASSERT_GE(r.trace.size(), 2u);
  EXPECT_EQ(r.trace[0], (TraceEvent{0, Op::Time, 42}));
  // The seeding is stamped 0 like the clock reading before it, so reading the clock takes no
  // virtual time.
  EXPECT_EQ(r.trace[1], (TraceEvent{0, Op::Srand, 42}));
}

TEST(RenderEffect, SameSeedGivesTheSameTraceAndSamples) {
  for (std::string_view name : {"jungle", "white-noise", "whoopie"}) {
    SCOPED_TRACE(name);
    const Rendered a = render(name, 1234, kMicrosPerSecond);
    const Rendered b = render(name, 1234, kMicrosPerSecond);
    EXPECT_EQ(a.trace, b.trace);
    EXPECT_TRUE(a.samples == b.samples);
    // A seed only one higher must change the random numbers drawn, and through them the sound.
    const Rendered other = render(name, 1235, kMicrosPerSecond);
    EXPECT_NE(valuesOf(a.trace, Op::Rand), valuesOf(other.trace, Op::Rand));
    EXPECT_FALSE(a.samples == other.samples);
  }
}

TEST(RenderEffect, AKeyCutsAOneShotShortAndStaysWaiting) {
  for (std::string_view name : {"whoopie", "crash"}) {
    SCOPED_TRACE(name);
    const Rendered full = render(name, 5, std::nullopt);
    const Rendered cut = render(name, 5, 300'000);
    EXPECT_EQ(full.result.keysLeft, 0u);
    // A one-shot tests for a key but does not read it, so the key is still waiting afterwards and
    // the trace holds no Getch.
    EXPECT_EQ(cut.result.keysLeft, 1u);
    EXPECT_EQ(countOf(cut.trace, Op::Getch), 0u);
    EXPECT_LT(cut.result.endUs, full.result.endUs);
    // Whoopie's closing steps (one more key test, a 30 ms tone) still play.
    EXPECT_LT(cut.result.endUs, 300'000 + 50'000);
    // Key tests see the key from 0.3 s on, and one of them was the last.
    std::size_t seen = 0;
    for (const TraceEvent& e : cut.trace)
      if (e.op == Op::Kbhit) {
        // A key test stamped exactly 300,000 already sees the key; one stamped 299,999 must not.
        EXPECT_EQ(e.value, e.atUs >= 300'000 ? 1 : 0) << "at " << e.atUs;
        seen += static_cast<std::size_t>(e.value);
      }
    EXPECT_GE(seen, 1u);
    EXPECT_EQ(valuesOf(cut.trace, Op::Kbhit).back(), 1);
    // The subtraction is unsigned: if samples were missing it would wrap to a huge number and fail
    // too.
    EXPECT_LE(cut.samples.size() - samplesBefore(cut.result.endUs, 48000), tailAllowance(48000));
  }
}

TEST(RenderEffect, WithoutASinkOnlyTheTraceIsMade) {
  TraceLog log;
  const RenderResult r = renderEffect(*findEffect("crash"), RenderRequest{48000, 1, std::nullopt, kIdeal}, &log, nullptr);
  // No sink means no samples are counted, yet the end time and the trace must equal those of a
  // full render, since both come from the operations and not from the sound.
  EXPECT_EQ(r.samples, 0);
  EXPECT_EQ(r.endUs, traceEndUs(log.events));
  EXPECT_EQ(log.events, render("crash", 1, std::nullopt).trace);
}

// ---------------------------------------------------------------------------
// Tones.

// Low-to-high swings through half the amplitude: the ringing of each band-limited
// step stays far from those levels, so it counts no extra cycles.
int risingCrossings(const std::vector<std::int16_t>& s) {
  // A cycle counts only after the signal has been below -4096 since the last count. The values
  // -8000, 5000, 3000, 5000, -8000, 5000 give 2: the second 5000 follows no low.
  constexpr int kThreshold = 4096;
  int n = 0;
  bool low = false;
  for (std::int16_t v : s) {
    if (v < -kThreshold) low = true;
    if (low && v > kThreshold) {
      ++n;
      low = false;
    }
  }
  return n;
}

TEST(RenderTone, HoldsTheToneForItsSeconds) {
  struct Case {
    std::uint16_t hz;
    Micros us;
    int rateHz;
  };
  for (const Case c : {Case{440, kMicrosPerSecond, 48000}, Case{1000, 2'500'000, 8000}, Case{100, 250'000, 96000}}) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz");
    std::vector<std::int16_t> samples;
    const RenderResult r =
        renderTone(c.hz, c.us, c.rateHz, [&](std::span<const std::int16_t> s) { samples.insert(samples.end(), s.begin(), s.end()); }, kIdeal);
    // The tail adds samples but no time, so the end is exactly the length asked for.
    EXPECT_EQ(r.endUs, c.us);
    EXPECT_EQ(r.samples, static_cast<std::int64_t>(samples.size()));
    const std::int64_t extra = r.samples - samplesBefore(c.us, c.rateHz);
    EXPECT_GE(extra, 0);
    EXPECT_LE(extra, tailAllowance(c.rateHz));
    const double cycles = static_cast<double>(c.hz) * static_cast<double>(c.us) / kMicrosPerSecond;
    // 440 Hz for one second gives 440 cycles, and 100 Hz for a quarter second gives 25. The margin
    // of 2 covers cycles cut at either end.
    EXPECT_NEAR(risingCrossings(samples), cycles, 2.0);
  }
}

TEST(RenderTone, EighteenHertzOrLessIsSilence) {
  for (std::uint16_t hz : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{18}}) {
    std::vector<std::int16_t> samples;
    renderTone(hz, 500'000, 8000, [&](std::span<const std::int16_t> s) { samples.insert(samples.end(), s.begin(), s.end()); });
    // Half a second at 8000 Hz is 4000 samples, so silence still takes its time. This also keeps
    // the next check from passing on an empty list.
    EXPECT_GE(samples.size(), 4000u);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t v) { return v == 0; })) << hz;
  }
}

// ---------------------------------------------------------------------------
// An hour of virtual time streams through constant memory.

// Keeps only what the check needs, so the test itself holds nothing that grows.
class LastEventSink final : public TraceSink {
 public:
  void record(const TraceEvent& e) override {
    last = e;
    ++count;
  }
  TraceEvent last{};
  std::size_t count = 0;
};

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t sizePages = 0, residentPages = 0;
  // The file counts in pages and the resident size is its second number, so the first is read only
  // to get past it.
  statm >> sizePages >> residentPages;
  return residentPages * sysconf(_SC_PAGESIZE);
}

TEST(RenderEffectSoak, AnHourOfPhoneStreamsInBoundedMemory) {
  constexpr Micros kHourUs = 3600 * kMicrosPerSecond;
  constexpr int kRateHz = 48000;
  const std::int64_t before = residentBytes();
  LastEventSink trace;
  std::int64_t samples = 0;
  std::int64_t peak = 0;
  std::int64_t blocks = 0;
  const SampleSink sink = [&](std::span<const std::int16_t> s) {
    samples += static_cast<std::int64_t>(s.size());
    // Asking the system for every block would be slow, so memory is read once in 256 blocks and
    // once more after the render.
    if (++blocks % 256 == 0) peak = std::max(peak, residentBytes() - before);
  };
  const RenderResult r = renderEffect(*findEffect("phone"), RenderRequest{kRateHz, 77, kHourUs, kIdeal}, &trace, &sink);
  peak = std::max(peak, residentBytes() - before);

  // An hour at 48 kHz is 172,800,000 samples, about 330 MiB at 16 bits, so a renderer that kept
  // them all would go far past 50 MiB.
  EXPECT_LT(peak, 50LL << 20) << "resident memory grew by " << peak << " bytes";
  EXPECT_GE(r.endUs, kHourUs);
  EXPECT_EQ(trace.last.op, Op::Getch);
  // Reading the key costs no virtual time, so the effect ends at the stamp of that last event.
  EXPECT_EQ(r.endUs, trace.last.atUs);
  EXPECT_EQ(r.samples, samples);
  const std::int64_t extra = samples - samplesBefore(r.endUs, kRateHz);
  EXPECT_GE(extra, 0);
  EXPECT_LE(extra, tailAllowance(kRateHz));
  EXPECT_GT(trace.count, 1'000'000u);
}

}  // namespace
}  // namespace sfx
