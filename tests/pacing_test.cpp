#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "services/pacing/cut_fade.h"
#include "services/pacing/sample_clock.h"

namespace sfx {
namespace {

TEST(SampleClock, VirtualTimeOfASampleIsRoundedDown) {
  struct Case {
    std::int64_t index;
    int rateHz;
    Micros us;
  } cases[] = {
      {0, 48000, 0},        {1, 48000, 20},        {48000, 48000, 1'000'000},
      {44100, 44100, 1'000'000}, {1, 44100, 22},   {3, 44100, 68},  // 68.03 µs
      {192000LL * 86400, 192000, 86'400'000'000},  // a day at the highest rate
  };
  for (const Case& c : cases) EXPECT_EQ(microsAtSample(c.index, c.rateHz), c.us) << c.index << " at " << c.rateHz;
}

TEST(SampleClock, WaitsOnlyOnceFurtherAheadThanTheLead) {
  const Micros lead = 40'000;
  // 48000 samples played is 1 s: up to 1.04 s of virtual time may run on.
  EXPECT_FALSE(mustWaitForOutput(1'000'000, 48000, 48000, lead));
  EXPECT_FALSE(mustWaitForOutput(1'040'000, 48000, 48000, lead));
  EXPECT_TRUE(mustWaitForOutput(1'040'001, 48000, 48000, lead));
  // Behind what has been played (the program waited for a key): never a wait.
  EXPECT_FALSE(mustWaitForOutput(500'000, 48000, 48000, lead));
  EXPECT_EQ(leadUs(500'000, 48000, 48000), -500'000);
}

TEST(CutFade, TakesAMillisecond) {
  EXPECT_EQ(cutFadeSamples(48000), 48);
  EXPECT_EQ(cutFadeSamples(44100), 44);
  EXPECT_EQ(cutFadeSamples(8000), 8);
  EXPECT_EQ(cutFadeSamples(500), 1);
}

TEST(CutFade, FadesTheFirstSamplesAndSilencesTheRest) {
  std::vector<std::int16_t> held(60, 10000);
  held[1] = -10000;
  fadeOutCut(held, 48);
  EXPECT_EQ(held[0], 10000 * 48 / 49);
  EXPECT_EQ(held[1], -10000 * 47 / 49);  // toward zero, as the sign was
  for (int i = 2; i < 48; ++i) EXPECT_EQ(held[static_cast<std::size_t>(i)], 10000 * (48 - i) / 49) << i;
  for (std::size_t i = 48; i < held.size(); ++i) EXPECT_EQ(held[i], 0) << i;
}

TEST(CutFade, AShortHoldFadesAsFarAsItGoes) {
  std::vector<std::int16_t> held(3, 32767);
  fadeOutCut(held, 48);
  EXPECT_EQ(held, (std::vector<std::int16_t>{32767 * 48 / 49, 32767 * 47 / 49, 32767 * 46 / 49}));
  std::vector<std::int16_t> none;
  fadeOutCut(none, 48);  // nothing held: nothing to do
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace sfx
