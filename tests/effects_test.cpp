// The nine effects, checked call by call on the reference machine.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "effects/effect_table.h"
#include "effects/effects.h"
#include "trace_summary.h"

namespace sfx {

// Table rows of effects read by their names in test listings.
void PrintTo(const Effect& e, std::ostream* out) { *out << e.name; }

namespace {

using testing::below;
using testing::countOf;
using testing::Lcg;
using testing::opsOf;
using testing::Rig;
using testing::slice;
using testing::speakerFromTrace;
using testing::stampsFollowCosts;
using testing::valuesOf;

constexpr int kEsc = 27;
constexpr Micros kFiveSecondsUs = 5 * kMicrosPerSecond;

// Builds an expected list of operations from repeated groups.
struct OpList {
  std::vector<Op> ops;
  // Appends the group as many times as asked and returns the list itself, so that calls chain from
  // a temporary. For example, add({K, S}, 2) appends K, S, K, S, and a count of 0 appends nothing.
  OpList& add(std::initializer_list<Op> group, int times = 1) {
    for (int n = 0; n < times; ++n) ops.insert(ops.end(), group);
    return *this;
  }
};

constexpr Op K = Op::Kbhit, R = Op::Rand, S = Op::Sound, D = Op::Delay, N = Op::Nosound, G = Op::Getch,
             T = Op::Time, SR = Op::Srand;

// The routine takes no arguments, so the scope has to be in place before the call for it to run on
// the rig's machine. Tests then read the calls from rig.log.events.
void play(Rig& rig, void (*routine)()) {
  BackendScope scope(rig.machine);
  routine();
}

// Rand values that follow a Reseed with these seconds.
Lcg seededBy(std::int32_t seconds) { return Lcg{static_cast<std::uint16_t>(seconds)}; }

// ---------------------------------------------------------------------------
// Every effect: stamps, speaker, and how it ends.

class EveryEffect : public ::testing::TestWithParam<Effect> {};

// The seconds need more than 16 bits on purpose: the trace must show time returning all of
// 0x00C0FFEE but srand getting only 0xFFEE.
TEST_P(EveryEffect, StampsAddCostsAndSpeakerFollowsToneCalls) {
  Rig rig;
  rig.host.setSeconds(0x00C0FFEE);
  rig.host.addKey(kFiveSecondsUs, kEsc);
  play(rig, GetParam().routine);
  const auto& trace = rig.log.events;
  // An assertion, because trace.back() below needs at least one event.
  ASSERT_FALSE(trace.empty());
  EXPECT_TRUE(stampsFollowCosts(trace));
  EXPECT_EQ(rig.speaker, speakerFromTrace(trace));
  EXPECT_EQ(rig.machine.speakerDivisor(), std::nullopt);
  if (GetParam().kind == EffectKind::OneShot) {
    EXPECT_EQ(trace.back().op, Op::Nosound);
  }
  // low-noise neither reads the time nor reseeds, so its trace has no such opening pair. For the
  // others both stamps are 0, which also pins time as a call that costs nothing.
  if (GetParam().name != "low-noise") {
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], (TraceEvent{0, Op::Time, 0x00C0FFEE}));
    EXPECT_EQ(trace[1], (TraceEvent{0, Op::Srand, 0xFFEE}));
  }
  if (GetParam().kind == EffectKind::Looping) {
    // The key seen at 5 s is consumed: kbhit 1, nosound, getch.
    ASSERT_GE(trace.size(), 3u);
    const auto tail = slice(trace, trace.size() - 3, trace.size());
    EXPECT_EQ(opsOf(tail), (std::vector<Op>{K, N, G}));
    EXPECT_EQ(tail[0].value, 1);
    EXPECT_EQ(tail[2].value, kEsc);
    EXPECT_GE(tail[0].atUs, kFiveSecondsUs);
    EXPECT_EQ(rig.host.keysLeft(), 0u);
    // No key test after 5 s but the ones that see the key.
    for (const TraceEvent& e : trace) {
      // kbhit only reports a waiting key and getch removes it, so the value must turn from 0 to 1
      // exactly at the key's time.
      if (e.op == Op::Kbhit) {
        EXPECT_EQ(e.value, e.atUs >= kFiveSecondsUs ? 1 : 0) << "at " << e.atUs;
      }
    }
  }
  // Each rand value is the generator's next one after the seed.
  Lcg lcg = GetParam().name == "low-noise" ? Lcg{} : seededBy(0x00C0FFEE);
  // Stops at the first difference, since a generator that is out of step would make the later
  // values differ too.
  for (std::int64_t r : valuesOf(trace, Op::Rand)) ASSERT_EQ(r, lcg.next());
}

// GoogleTest allows only letters, digits and underscores in these names, so "low-noise" is listed
// as low_noise.
INSTANTIATE_TEST_SUITE_P(Nine, EveryEffect, ::testing::ValuesIn(kEffects),
                         [](const auto& row) {
                           std::string name(row.param.name);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A key typed ahead: looping effects consume it silently, one-shot effects leave it.
struct TypedAheadCase {
  // The name selects the effect through findEffect and must be one that it finds, because the test
  // dereferences the result.
  std::string_view name;
  std::vector<Op> ops;
  std::vector<std::int64_t> sounds;
  std::size_t keysLeft;
};

void PrintTo(const TypedAheadCase& c, std::ostream* out) { *out << c.name; }

class KeyAlreadyWaiting : public ::testing::TestWithParam<TypedAheadCase> {};

TEST_P(KeyAlreadyWaiting, EndsAtFirstKeyTest) {
  Rig rig;
  rig.host.setSeconds(77);
  rig.host.addKey(0, kEsc);
  play(rig, findEffect(GetParam().name)->routine);
  const auto& trace = rig.log.events;
  EXPECT_EQ(opsOf(trace), GetParam().ops);
  EXPECT_EQ(valuesOf(trace, Op::Sound), GetParam().sounds);
  EXPECT_EQ(rig.host.keysLeft(), GetParam().keysLeft);
  EXPECT_EQ(rig.machine.speakerDivisor(), std::nullopt);
  // More than one key test can see the same key: whoopie tests twice and gets 1 both times, as
  // nothing reads the key in between.
  for (std::int64_t waiting : valuesOf(trace, Op::Kbhit)) EXPECT_EQ(waiting, 1);
  EXPECT_TRUE(stampsFollowCosts(trace));
}

const std::vector<Op> kLoopingReseeded = {T, SR, K, N, G};
// The looping rows stop at the outer key test, so they make no tone and read the key. whoopie has
// two K because its rise and its fall each test once, and its closing tones play regardless. crash
// has a single loop, hence one K. Neither of these two calls getch, so one key is left.
INSTANTIATE_TEST_SUITE_P(
    Nine, KeyAlreadyWaiting,
    ::testing::Values(TypedAheadCase{"fried-egg", kLoopingReseeded, {}, 0},
                      TypedAheadCase{"low-noise", {K, N, G}, {}, 0},
                      TypedAheadCase{"white-noise", kLoopingReseeded, {}, 0},
                      TypedAheadCase{"chopper", kLoopingReseeded, {}, 0},
                      TypedAheadCase{"zombies", kLoopingReseeded, {}, 0},
                      TypedAheadCase{"whoopie", {T, SR, K, K, S, S, D, N}, {120, 20}, 1},
                      TypedAheadCase{"phone", kLoopingReseeded, {}, 0},
                      TypedAheadCase{"crash", {T, SR, K, N}, {}, 1},
                      TypedAheadCase{"jungle", kLoopingReseeded, {}, 0}),
    [](const auto& row) {
      std::string name(row.param.name);
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

// ---------------------------------------------------------------------------
// Noise effects

TEST(FryEgg, EachIterationDrawsTwiceAndMakesFourToneChanges) {
  Rig rig;
  rig.host.setSeconds(4242);
  // An iteration costs 100 (kbhit) + 2 × 50 (rand) + 4 × 25 (sound) = 300 µs and never waits. The
  // test at 49,800 µs still sees no key and the one at 50,100 µs does, which gives 167 iterations.
  rig.host.addKey(50'000, kEsc);
  play(rig, FryEgg);
  const auto& trace = rig.log.events;
  // time, srand, then iterations of kbhit, rand, rand, 4 × sound; then kbhit, nosound, getch.
  const std::size_t iterations = (trace.size() - 2 - 3) / 7;
  ASSERT_GT(iterations, 50u);
  // The count above comes from a rounding division, so this comparison is what proves that the
  // trace has no extra or missing event.
  EXPECT_EQ(opsOf(trace), OpList{}.add({T, SR}).add({K, R, R, S, S, S, S}, static_cast<int>(iterations)).add({K, N, G}).ops);
  for (std::size_t n = 0; n < iterations; ++n) {
    // Skips time and srand. From here +0 is the key test, +1 and +2 are the draws, and +3 to +6
    // are the tones.
    const std::size_t at = 2 + 7 * n;
    const int i = below(static_cast<int>(trace[at + 1].value), 40);
    const int j = below(static_cast<int>(trace[at + 2].value), 70);
    EXPECT_EQ(trace[at + 3].value, i);
    EXPECT_EQ(trace[at + 4].value, i * 100);
    EXPECT_EQ(trace[at + 5].value, j);
    EXPECT_EQ(trace[at + 6].value, j * 100);
  }
  EXPECT_EQ(countOf(trace, Op::Delay), 0u);
}

TEST(LoNoise, FirstRunTakesTheStartStateAndSecondRunContinues) {
  Rig rig;
  // Both keys are queued up front at absolute times. The first run reads the one at 200 ms, which
  // leaves the one at 400 ms to end the second run.
  rig.host.addKey(200'000, kEsc);
  rig.host.addKey(400'000, kEsc);
  play(rig, LoNoise);
  const std::vector<TraceEvent> first = rig.log.events;
  // The first trace was copied above, so clearing the log leaves the second run's events alone in
  // it. The machine's clock is not reset, which is why the second run's start time is kept for the
  // stamp check.
  rig.log.events.clear();
  const Micros secondStartUs = rig.machine.nowUs();
  play(rig, LoNoise);
  const std::vector<TraceEvent>& second = rig.log.events;

  const auto firstWaits = valuesOf(first, Op::Delay);
  ASSERT_GE(firstWaits.size(), 10u);
  // With no reseed these waits depend only on the generator's start state, so they can be written
  // out as constants.
  EXPECT_EQ(std::vector<std::int64_t>(firstWaits.begin(), firstWaits.begin() + 10),
            (std::vector<std::int64_t>{0, 0, 3, 0, 3, 2, 5, 1, 7, 9}));

  // No reseed in either run; the second run's draws carry on the same sequence.
  for (const auto* run : {&first, &second}) {
    EXPECT_EQ(countOf(*run, Op::Time), 0u);
    EXPECT_EQ(countOf(*run, Op::Srand), 0u);
  }
  // One generator checks both runs. It is not restarted between the loops, so the second loop
  // passes only if the effect went on from where the first run stopped.
  Lcg lcg;
  for (std::int64_t r : valuesOf(first, Op::Rand)) ASSERT_EQ(r, lcg.next());
  const auto secondRands = valuesOf(second, Op::Rand);
  ASSERT_FALSE(secondRands.empty());
  for (std::int64_t r : secondRands) ASSERT_EQ(r, lcg.next());
  const auto secondWaits = valuesOf(second, Op::Delay);
  ASSERT_GE(secondWaits.size(), 10u);
  EXPECT_NE(std::vector<std::int64_t>(secondWaits.begin(), secondWaits.begin() + 10),
            std::vector<std::int64_t>(firstWaits.begin(), firstWaits.begin() + 10));
  EXPECT_TRUE(stampsFollowCosts(second, secondStartUs));
}

TEST(LoNoise, IterationsPlayThreeTonesThenADrawnWaitInPassesOfAThousand) {
  Rig rig;
  // An iteration costs 225 µs of calls plus a wait of 0 to 9 ms, about 4.7 ms on average. Twelve
  // seconds therefore hold roughly 2,500 iterations: two full passes and part of a third.
  rig.host.addKey(12 * kMicrosPerSecond, kEsc);
  play(rig, LoNoise);
  const auto& trace = rig.log.events;
  // Each pass: outer key test, then up to 1000 iterations of kbhit, 3 × sound, rand, delay.
  const std::size_t iterations = countOf(trace, Op::Rand);
  ASSERT_GT(iterations, 2000u);
  const int fullPasses = static_cast<int>(iterations / 1000);
  const int rest = static_cast<int>(iterations % 1000);
  // With a rest of 0 the key would have come at a pass boundary, where the outer test alone sees
  // it, and the ending expected below would have one K too many.
  ASSERT_NE(rest, 0) << "pick a key time inside a pass";
  OpList expected;
  for (int p = 0; p < fullPasses; ++p) expected.add({K}).add({K, S, S, S, R, D}, 1000);
  expected.add({K}).add({K, S, S, S, R, D}, rest);
  expected.add({K, K, N, G});  // the inner test sees the key, then the outer one
  EXPECT_EQ(opsOf(trace), expected.ops);
  const auto sounds = valuesOf(trace, Op::Sound);
  constexpr std::int64_t kTones[] = {464, 12464, 32464};
  for (std::size_t n = 0; n < sounds.size(); ++n) ASSERT_EQ(sounds[n], kTones[n % 3]);
  const auto rands = valuesOf(trace, Op::Rand);
  const auto waits = valuesOf(trace, Op::Delay);
  for (std::size_t n = 0; n < rands.size(); ++n) EXPECT_EQ(waits[n], below(static_cast<int>(rands[n]), 10));
}

TEST(WhiteNoise, EachIterationDrawsAWaitForEachOfItsTwoTones) {
  Rig rig;
  rig.host.setSeconds(99);
  rig.host.addKey(kFiveSecondsUs, kEsc);
  play(rig, WhiteNoise);
  const auto& trace = rig.log.events;
  // Each iteration draws twice, once for each wait.
  const std::size_t iterations = countOf(trace, Op::Rand) / 2;
  ASSERT_GT(iterations, 500u);
  // Waits average 1.5 + 4.5 ms and the calls add 250 µs, so 5 s gives about 800 iterations.
  // Staying below 1000 is what lets the expected list have a single outer key test before the
  // iterations.
  ASSERT_LT(iterations, 1000u);  // one pass
  EXPECT_EQ(opsOf(trace),
            OpList{}.add({T, SR, K}).add({K, R, S, D, S, R, D}, static_cast<int>(iterations)).add({K, K, N, G}).ops);
  for (std::size_t n = 0; n < iterations; ++n) {
    // The first wait is drawn before its tone, but the second is drawn after its tone has started.
    // Slots 1 to 3 are therefore draw, tone, wait, and slots 4 to 6 are tone, draw, wait.
    const auto it = slice(trace, 3 + 7 * n, 10 + 7 * n);
    EXPECT_EQ(it[2].value, 100);
    EXPECT_EQ(it[3].value, below(static_cast<int>(it[1].value), 4));
    // A quarter of the 32,768 possible rand values is 8192, so dividing by it gives a wait of 0 to
    // 3 ms; a draw of 20,000 gives 2.
    EXPECT_EQ(it[3].value, it[1].value / 8192);
    EXPECT_EQ(it[4].value, 26464);
    EXPECT_EQ(it[6].value, below(static_cast<int>(it[5].value), 10));
  }
}

// ---------------------------------------------------------------------------
// Sweep effects

TEST(Chopper, PassIsSixtyMillisecondsOfSilenceThenTenIterations) {
  Rig rig;
  rig.host.setSeconds(31337);
  rig.host.addKey(kFiveSecondsUs, kEsc);
  play(rig, Chopper);
  const auto& trace = rig.log.events;
  // Starts after time and srand, then takes three events of silence and ten iterations of five
  // events each.
  const auto pass = slice(trace, 2, 2 + 3 + 50);
  EXPECT_EQ(opsOf(pass), OpList{}.add({K, N, D}).add({K, R, S, D, S}, 10).ops);
  EXPECT_EQ(pass[2].value, 60);
  std::vector<std::int64_t> low, high;
  for (int n = 0; n < 10; ++n) {
    const auto it = slice(pass, 3 + 5 * n, 8 + 5 * n);
    EXPECT_EQ(it[3].value, it[1].value / 8192);
    low.push_back(it[2].value);
    high.push_back(it[4].value);
  }
  // The low tone falls by 101 per iteration, from 1050 to 1050 − 9 × 101 = 141, while the high one
  // rises by 2010, from 10,000 to 28,090.
  EXPECT_EQ(low, (std::vector<std::int64_t>{1050, 949, 848, 747, 646, 545, 444, 343, 242, 141}));
  EXPECT_EQ(high, (std::vector<std::int64_t>{10000, 12010, 14020, 16030, 18040, 20050, 22060, 24070, 26080, 28090}));
  // The next pass starts with its outer key test and silence again.
  EXPECT_EQ(opsOf(slice(trace, 55, 58)), (std::vector<Op>{K, N, D}));
  // The speaker is off for exactly the 60 ms wait (plus the nosound itself) before the first tone.
  ASSERT_GE(rig.speaker.size(), 2u);
  const auto firstTone = std::find_if(rig.speaker.begin(), rig.speaker.end(), [](auto& c) { return c.divisor; });
  ASSERT_NE(firstTone, rig.speaker.end());
  // The stamps add up call by call: key test 100, nosound 25, the wait, the inner key test 100 and
  // the draw 50, so the first tone comes at 60,275 µs.
  EXPECT_EQ(firstTone->atUs, 100 + 25 + 60'000 + 100 + 50);
  // Between passes: silence from the nosound at 55 to the first tone of the next pass.
  const Micros silentFromUs = trace[56].atUs;
  // In the second pass event 55 is the outer key test, 56 the nosound, 57 the wait, 58 the inner
  // key test and 59 the draw, which puts the first tone at 60.
  ASSERT_EQ(trace[60].op, Op::Sound);
  const Micros toneAtUs = trace[60].atUs;
  EXPECT_EQ(toneAtUs - silentFromUs, 25 + 60'000 + 100 + 50);
  bool silencedAt = false;
  for (const auto& c : rig.speaker)
    if (c.atUs == silentFromUs) silencedAt = !c.divisor.has_value();
  EXPECT_TRUE(silencedAt);
}

TEST(Chopper, KeyDuringSweepEndsPassWithoutAnotherSilence) {
  Rig rig;
  rig.host.setSeconds(1);
  // The sweep starts at 100 + 25 + 60,000 = 60,125 µs and its ten iterations take at least 200 µs
  // each, so this time falls inside it whatever is drawn.
  rig.host.addKey(60'500, kEsc);  // during the first sweep
  play(rig, Chopper);
  const auto& trace = rig.log.events;
  const auto ops = opsOf(trace);
  ASSERT_GE(ops.size(), 5u);
  EXPECT_EQ(std::vector<Op>(ops.end() - 4, ops.end()), (std::vector<Op>{K, K, N, G}));
  // Each iteration has one draw and one wait, so what remains after the subtraction is the number
  // of silences at the start of a pass.
  EXPECT_EQ(countOf(trace, Op::Delay) - countOf(trace, Op::Rand), 1u);  // one 60 ms wait only
  EXPECT_LT(countOf(trace, Op::Rand), 10u);
}

TEST(Zombies, SweepOfNineHundredEightyCrossesAtFiveHundredTen) {
  Rig rig;
  rig.host.setSeconds(2024);
  rig.host.addKey(kFiveSecondsUs, kEsc);
  play(rig, Zombies);
  const auto& trace = rig.log.events;
  // One outer key test, 980 iterations of six events, and the outer key test of the next pass,
  // which follows with no nosound.
  const auto pass = slice(trace, 2, 2 + 1 + 980 * 6 + 1);
  EXPECT_EQ(opsOf(pass), OpList{}.add({K}).add({K, R, S, D, S, D}, 980).add({K}).ops);
  for (int n = 0; n < 980; ++n) {
    const auto it = slice(pass, 1 + 6 * n, 7 + 6 * n);
    // One tone falls by 1 while the other rises by 1. They meet where 1000 − n = 20 + n, at n =
    // 490, with both at 510.
    ASSERT_EQ(it[2].value, 1000 - n);
    ASSERT_EQ(it[4].value, 20 + n);
    ASSERT_EQ(it[3].value, below(static_cast<int>(it[1].value), 3));
    // A single draw sets both waits of the iteration.
    ASSERT_EQ(it[5].value, it[3].value);
  }
  const auto crossing = slice(pass, 1 + 6 * 490, 7 + 6 * 490);  // the 491st iteration
  EXPECT_EQ(crossing[2].value, 510);
  EXPECT_EQ(crossing[4].value, 510);
  // No silence between passes: the next sweep starts with 1000.
  EXPECT_EQ(trace[2 + 1 + 980 * 6 + 1 + 2].value, 1000);
  EXPECT_EQ(countOf(trace, Op::Nosound), 1u);
}

// Checks one {K, R, S, D, S} iteration in which no key is waiting, with the two tones given by the
// caller. The assertion on the calls comes first so that a slice of another shape is not indexed;
// it leaves only this helper, and the calling test goes on.
void expectSweepIteration(const std::vector<TraceEvent>& it, std::int64_t first, std::int64_t second) {
  ASSERT_EQ(opsOf(it), (std::vector<Op>{K, R, S, D, S}));
  EXPECT_EQ(it[0].value, 0);
  EXPECT_EQ(it[2].value, first);
  EXPECT_EQ(it[3].value, it[1].value / 8192);
  EXPECT_EQ(it[4].value, second);
}

TEST(Whoopie, RisesAndFallsSevenHundredFiftySevenTimesThenCloses) {
  Rig rig;
  rig.host.setSeconds(65535 + 10);
  play(rig, Whoopie);
  const auto& trace = rig.log.events;
  // No key is queued, so the rise and the fall both run in full, 757 iterations each, before the
  // closing.
  EXPECT_EQ(opsOf(trace), OpList{}.add({T, SR}).add({K, R, S, D, S}, 757 * 2).add({S, S, D, N}).ops);
  for (int n = 0; n < 757; ++n)
    expectSweepIteration(slice(trace, 2 + 5 * n, 7 + 5 * n), 120 + 21 * n, 20 + 21 * n);
  std::vector<std::int64_t> negatives;
  for (int n = 0; n < 757; ++n) {
    const auto it = slice(trace, 2 + 5 * (757 + n), 7 + 5 * (757 + n));
    // The fall's second tone goes below zero and reaches sound as an unsigned 16-bit value. At n =
    // 715 it is 15,000 − 15,015 = −15, traced as 65,521; at the last n, 756, it is −876, traced as
    // 64,660.
    const int i = 15000 - 21 * n;
    expectSweepIteration(it, 16000 - 21 * n, i < 0 ? i + 65536 : i);
    if (i < 0) negatives.push_back(it[4].value);
  }
  // The tone is negative from n = 715 to n = 756, which is 42 iterations.
  ASSERT_EQ(negatives.size(), 42u);
  EXPECT_EQ(negatives.front(), 65521);
  EXPECT_EQ(negatives[1], 65500);
  EXPECT_EQ(negatives.back(), 64660);
  // The 715th falling iteration's second tone is 6: j = 1006 sounds on.
  const auto it715 = slice(trace, 2 + 5 * (757 + 714), 7 + 5 * (757 + 714));
  EXPECT_EQ(it715[2].value, 1006);
  EXPECT_EQ(it715[4].value, 6);
  // A tone of 6 would need a divisor of 1193181 / 6 = 198,863, too large for 16 bits. The call is
  // traced but no speaker change carries its stamp.
  for (const auto& c : rig.speaker) EXPECT_NE(c.atUs, it715[4].atUs);
  const auto closing = slice(trace, trace.size() - 4, trace.size());
  EXPECT_EQ(valuesOf(closing, Op::Sound), (std::vector<std::int64_t>{120, 20}));
  EXPECT_EQ(closing[2].value, 30);
  EXPECT_EQ(rig.speaker, speakerFromTrace(trace));
  EXPECT_TRUE(stampsFollowCosts(trace));
}

TEST(Whoopie, KeyDuringRiseSkipsTheFallButNotTheClosing) {
  Rig rig;
  rig.host.setSeconds(5);
  rig.host.addKey(300'000, 13);
  play(rig, Whoopie);
  const auto& trace = rig.log.events;
  const std::size_t rising = countOf(trace, Op::Rand);
  ASSERT_GT(rising, 10u);
  ASSERT_LT(rising, 757u);
  // The first K at the end stops the rise and the second stops the fall before it makes a tone.
  // The key is still waiting after both, and the closing follows without a test of its own.
  EXPECT_EQ(opsOf(trace), OpList{}.add({T, SR}).add({K, R, S, D, S}, static_cast<int>(rising)).add({K, K, S, S, D, N}).ops);
  const auto tail = slice(trace, trace.size() - 6, trace.size());
  EXPECT_EQ(tail[0].value, 1);
  EXPECT_EQ(tail[1].value, 1);
  EXPECT_EQ(valuesOf(tail, Op::Sound), (std::vector<std::int64_t>{120, 20}));
  EXPECT_EQ(tail[4].value, 30);
  EXPECT_EQ(rig.host.keysLeft(), 1u);
}

TEST(Crash, TwoThousandSixHundredSixtySevenIterationsEndingInSixIgnoredTones) {
  Rig rig;
  rig.host.setSeconds(8);
  play(rig, Crash);
  const auto& trace = rig.log.events;
  EXPECT_EQ(opsOf(trace), OpList{}.add({T, SR}).add({K, R, S, D, S}, 2667).add({N}).ops);
  // The tones fall by 2 and by 3 per iteration. At the last n, 2666, the lower one is 8000 − 7998
  // = 2, and one more step would take it below zero.
  for (int n = 0; n < 2667; ++n)
    expectSweepIteration(slice(trace, 2 + 5 * n, 7 + 5 * n), 8031 - 2 * n, 8000 - 3 * n);
  std::vector<std::int64_t> lastLower;
  // Starts at the first lower tone whose divisor does not fit 16 bits: 1193181 / 17 = 70,187. The
  // tone before it, 20, gives 59,659 and still sounds.
  for (int n = 2661; n < 2667; ++n) {
    const TraceEvent& lower = trace[2 + 5 * n + 4];
    lastLower.push_back(lower.value);
    for (const auto& c : rig.speaker) EXPECT_NE(c.atUs, lower.atUs) << "j = " << lower.value;
  }
  EXPECT_EQ(lastLower, (std::vector<std::int64_t>{17, 14, 11, 8, 5, 2}));
  EXPECT_EQ(trace[2 + 5 * 2666 + 2].value, 2699);
  // The upper tone of the last iteration sounds until the final nosound.
  ASSERT_GE(rig.speaker.size(), 2u);
  // The last lower tone changes nothing, so the change before the final silence is the upper tone
  // 2699, with divisor 442.
  const auto& beforeEnd = rig.speaker[rig.speaker.size() - 2];
  EXPECT_EQ(beforeEnd.divisor, std::optional<std::uint16_t>(1193181 / 2699));
  EXPECT_EQ(rig.speaker.back().divisor, std::nullopt);
  EXPECT_EQ(rig.speaker, speakerFromTrace(trace));
}

TEST(Crash, KeyCutsItShortAndStaysWaiting) {
  Rig rig;
  rig.host.addKey(1 * kMicrosPerSecond, 'q');
  play(rig, Crash);
  const auto& trace = rig.log.events;
  const std::size_t iterations = countOf(trace, Op::Rand);
  ASSERT_LT(iterations, 2667u);
  // Crash has one loop, so one key test sees the key and only the nosound follows. No getch is
  // called, which is why the key remains.
  EXPECT_EQ(opsOf(trace), OpList{}.add({T, SR}).add({K, R, S, D, S}, static_cast<int>(iterations)).add({K, N}).ops);
  EXPECT_EQ(rig.host.keysLeft(), 1u);
}

// ---------------------------------------------------------------------------
// Pattern effects

const std::vector<Op> kRingIteration = {K, S, D, S, D, N, D};

// The calls of one full pass with no key: 1 outer test + 61 × 7 ring calls + 1 nosound + 2499
// pause tests = 2,928.
std::vector<Op> phonePass() {
  OpList pass;
  pass.add({K});
  for (int n = 0; n < 61; ++n) pass.ops.insert(pass.ops.end(), kRingIteration.begin(), kRingIteration.end());
  return pass.add({N}).add({K}, 2499).ops;
}

TEST(Phone, RingsSixtyOneTimesThenPausesForTwoThousandFourHundredNinetyNineKeyTests) {
  Rig rig;
  rig.host.setSeconds(3);
  // The first pass ends at 3,005,700 µs and a ring iteration takes 45,175 µs, so 5 s falls in the
  // 45th iteration of the second ring.
  rig.host.addKey(kFiveSecondsUs, kEsc);
  play(rig, Phone);
  const auto& trace = rig.log.events;
  const auto pass = phonePass();
  const auto first = slice(trace, 2, 2 + pass.size());
  EXPECT_EQ(opsOf(first), pass);
  // Then the next pass: its outer key test, then the ring's first test and tone.
  EXPECT_EQ(opsOf(slice(trace, 2 + pass.size(), 2 + pass.size() + 3)), (std::vector<Op>{K, K, S}));
  for (int n = 0; n < 61; ++n) {
    const auto it = slice(first, 1 + 7 * n, 8 + 7 * n);
    EXPECT_EQ(valuesOf(it, Op::Sound), (std::vector<std::int64_t>{1500, 600}));
    EXPECT_EQ(valuesOf(it, Op::Delay), (std::vector<std::int64_t>{15, 10, 20}));
  }
  EXPECT_EQ(countOf(trace, Op::Rand), 0u);
  // The pause: 2499 key tests, silent, 100 µs each.
  const TraceEvent& pauseStart = first[pass.size() - 2499];
  const TraceEvent& nextOuter = trace[2 + pass.size()];
  EXPECT_EQ(nextOuter.op, Op::Kbhit);
  EXPECT_EQ(nextOuter.atUs - pauseStart.atUs, 249'900);
  // A key at 5 s lands in the second ring: the iteration under way ends first.
  const auto ops = opsOf(trace);
  // After the seven calls of the iteration under way, the ring's test sees the key, nosound ends
  // the ring, and the first pause test and the outer test see it as well before the final nosound
  // and getch.
  EXPECT_EQ(std::vector<Op>(ops.end() - 13, ops.end()), (std::vector<Op>{K, S, D, S, D, N, D, K, N, K, K, N, G}));
  const TraceEvent& seen = trace[trace.size() - 6];
  EXPECT_EQ(seen.value, 1);
  EXPECT_GT(seen.atUs - kFiveSecondsUs, 0);
  // The key waits less than one iteration, 45,175 µs, to be seen. Here the test comes at 5,038,675
  // µs, 38,675 µs after the key.
  EXPECT_LT(seen.atUs - kFiveSecondsUs, 45'175);
  EXPECT_LT(trace[trace.size() - 13].atUs, kFiveSecondsUs);
}

TEST(Phone, KeyInThePauseEndsWithoutAnotherRing) {
  Rig rig;
  // The pause runs from 2,755,800 to 3,005,700 µs, so this key arrives inside it.
  rig.host.addKey(2'900'000, kEsc);
  play(rig, Phone);
  const auto& trace = rig.log.events;
  EXPECT_EQ(countOf(trace, Op::Sound), 2u * 61);
  const auto ops = opsOf(trace);
  const std::size_t ringEnd = 2 + 1 + 61 * 7;
  ASSERT_EQ(ops[ringEnd], N);
  // Key tests only from the pause on, the last two of them seeing the key.
  EXPECT_EQ(std::vector<Op>(ops.begin() + ringEnd + 1, ops.end() - 2), std::vector<Op>(ops.size() - ringEnd - 3, K));
  EXPECT_EQ(std::vector<Op>(ops.end() - 2, ops.end()), (std::vector<Op>{N, G}));
  for (std::size_t n = ringEnd + 1; n < trace.size() - 2; ++n)
    EXPECT_EQ(trace[n].value, trace[n].atUs >= 2'900'000 ? 1 : 0);
  EXPECT_EQ(valuesOf(slice(trace, ringEnd + 1, trace.size()), Op::Kbhit).back(), 1);
  // The two tests that see the key, the pause's and the outer one, are taken off. Adding 99 rounds
  // the division up: (2,900,000 − 2,755,800 + 99) / 100 = 1442 tests before the key.
  EXPECT_EQ(countOf(slice(trace, ringEnd + 1, trace.size()), Op::Kbhit) - 2,
            static_cast<std::size_t>((2'900'000 - trace[ringEnd + 1].atUs + 99) / 100));
}

// Jungle's draws decide everything it sounds; replay them.
TEST(Jungle, TonesFollowFromTheDrawsInSixteenBits) {
  Rig rig;
  rig.host.setSeconds(1999);
  rig.host.addKey(kFiveSecondsUs, kEsc);
  play(rig, Jungle);
  const auto& trace = rig.log.events;
  std::size_t at = 2;
  int sweeps = 0;
  // Each turn replays one sweep, with `at` resting on its outer key test. The tones restart from
  // the same values every time, but the draws carry on.
  while (trace[at].op == Op::Kbhit && trace[at].value == 0) {
    ++at;  // the outer key test
    // Sixteen-bit values, because j can pass below zero: up to 30 steps of at most 400 take it
    // from 9000 to as low as −3000, which sound gets as 62,536.
    std::int16_t i = 30000, j = 9000, h = 7500;
    int iterations = 0;
    while (h > 4500) {
      ASSERT_EQ(trace[at].op, Op::Kbhit);
      // Leaves `at` on the inner test that saw the key, so the test after the loop and the final
      // four-call check both start from it.
      if (trace[at].value == 1) break;
      const auto it = slice(trace, at, at + 11);
      ASSERT_EQ(opsOf(it), (std::vector<Op>{K, R, R, R, S, D, S, D, S, D, S}));
      const int k = below(static_cast<int>(it[1].value), 6);
      const int g = below(static_cast<int>(it[2].value), 200) + 100;
      const int f = below(static_cast<int>(it[3].value), 300) + 100;
      EXPECT_EQ(it[4].value, static_cast<std::uint16_t>(j));
      EXPECT_EQ(it[6].value, static_cast<std::uint16_t>(i));
      EXPECT_EQ(it[8].value, static_cast<std::uint16_t>(h));
      EXPECT_EQ(it[10].value, (f * 1000) % 65536);
      for (int w : {5, 7, 9}) EXPECT_EQ(it[static_cast<std::size_t>(w)].value, k);
      j = static_cast<std::int16_t>(j - f - 1);
      h = static_cast<std::int16_t>(h - g - 1);
      i = static_cast<std::int16_t>(i + 1);
      ++iterations;
      at += 11;
    }
    // Only a sweep that ran to its end counts. h drops by g + 1, from 101 to 300, and has 3000 to
    // fall, so a sweep takes between 10 and 30 iterations.
    if (h <= 4500) {
      ++sweeps;
      EXPECT_GE(iterations, 10);
      EXPECT_LE(iterations, 30);
    }
    if (trace[at].value == 1) break;
  }
  EXPECT_GE(sweeps, 5);
  EXPECT_EQ(opsOf(slice(trace, at, trace.size())), (std::vector<Op>{K, K, N, G}));
}

// Seconds whose seed makes the first iteration's third draw give f.
std::int32_t secondsForFirstF(int f) {
  // Tries each 16-bit seed in turn. The first two draws, which set k and g, are thrown away so
  // that the third is the one that sets f; the lowest seed that fits is returned, or −1 if there
  // is none.
  for (std::int32_t s = 0; s < 65536; ++s) {
    Lcg lcg{static_cast<std::uint32_t>(s)};
    lcg.next();
    lcg.next();
    if (below(lcg.next(), 300) + 100 == f) return s;
  }
  return -1;
}

TEST(Jungle, FourthToneKeepsTheLowSixteenBitsOfTheProduct) {
  struct Case {
    int f;
    std::int64_t tone;
  };
  // 100 and 399 are the ends of f's range. 131 and 132 lie on either side of 2 × 65,536 = 131,072,
  // so the tone drops from 65,464 to 928; 328 is just past 5 × 65,536.
  for (const Case c : {Case{100, 34464}, Case{131, 65464}, Case{132, 928}, Case{328, 320}, Case{399, 5784}}) {
    const std::int32_t seconds = secondsForFirstF(c.f);
    ASSERT_GE(seconds, 0) << c.f;
    Rig rig;
    rig.host.setSeconds(seconds);
    // The first inner test comes at 100 µs and sees no key, and its iteration lasts at least 350
    // µs. The second test is therefore after 200 µs, and exactly four tones are traced.
    rig.host.addKey(200, kEsc);  // seen at the second iteration's key test
    play(rig, Jungle);
    const auto sounds = valuesOf(rig.log.events, Op::Sound);
    ASSERT_EQ(sounds.size(), 4u) << "f = " << c.f;
    EXPECT_EQ(sounds[3], c.tone) << "f = " << c.f;
    EXPECT_EQ(rig.speaker.front().divisor, std::optional<std::uint16_t>(1193181 / 9000));
  }
}

}  // namespace
}  // namespace sfx
