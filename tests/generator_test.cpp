// The generator, the clock seed and the bounded draws the effects make from it.
#include <gtest/gtest.h>

#include <vector>

#include "effects/conventions.h"
#include "trace_summary.h"

namespace sfx {
namespace {

using testing::Lcg;
using testing::Rig;

// A backend whose rand() returns whatever the test sets; nothing else is used.
class FixedRand final : public Backend {
 public:
  int value = 0;
  // Lets a test prove that a draw takes exactly one value from rand().
  int calls = 0;
  void clrscr() override {}
  void textattr(std::uint8_t) override {}
  void cprintf(std::string_view) override {}
  void int86(int, const REGS&, REGS&) override {}
  void putStandardOutput(std::uint8_t) override {}
  int getch() override { return 0; }
  int kbhit() override { return 0; }
  void sound(std::uint16_t) override {}
  void nosound() override {}
  void delay(std::uint16_t) override {}
  std::int32_t time() override { return 0; }
  void srand(std::uint32_t) override {}
  int rand() override {
    ++calls;
    return value;
  }
};

// The scope makes the stub the current backend for this one draw. The stub belongs to the caller,
// so its call count adds up over many draws.
int drawBelow(FixedRand& stub, int r, int n) {
  stub.value = r;
  BackendScope scope(stub);
  return RandomBelow(static_cast<Int>(n));
}

TEST(RandomBelow, EndsOfTheRangeAndTheTopOfTen) {
  FixedRand stub;
  // The expected results follow r * n / 32768 rounded down. Since r stays below 32768, the top
  // value gives n - 1 and never n.
  for (int n : {1, 3, 4, 6, 10, 40, 70, 200, 300, 32767}) {
    EXPECT_EQ(drawBelow(stub, 0, n), 0) << n;
    EXPECT_EQ(drawBelow(stub, 32767, n), n - 1) << n;
  }
  // 29491 * 10 is 294910, just short of 9 * 32768 = 294912, so it still gives 8; 29492 is the
  // first to give 9.
  EXPECT_EQ(drawBelow(stub, 29491, 10), 8);
  for (int r = 29492; r <= 32767; ++r) ASSERT_EQ(drawBelow(stub, r, 10), 9) << r;
  // Two draws for each of ten sizes, one at the edge and 3276 in the loop: 3297 in all.
  EXPECT_EQ(stub.calls, 2 * 10 + 1 + (32767 - 29492 + 1));  // one value per draw
}

TEST(RandomBelow, FourSplitsTheRangeIntoQuarters) {
  FixedRand stub;
  for (int r = 0; r <= 32767; ++r) ASSERT_EQ(drawBelow(stub, r, 4), r / 8192) << r;
  EXPECT_EQ(drawBelow(stub, 8191, 4), 0);
  EXPECT_EQ(drawBelow(stub, 8192, 4), 1);
  EXPECT_EQ(drawBelow(stub, 24575, 4), 2);
  EXPECT_EQ(drawBelow(stub, 24576, 4), 3);
}

// Value k comes out exactly for r from ceil(k * 32768 / n) to ceil((k + 1) * 32768 / n) - 1.
TEST(RandomBelow, EveryValueStartsAtItsCeilingBoundary) {
  FixedRand stub;
  for (int n : {3, 6, 10, 40, 70, 200, 300, 7, 32767}) {
    for (int k = 0; k < n; ++k) {
      // Adding n - 1 before dividing rounds up. For n = 3 and k = 1 the first r is 10923 and the
      // last 21845, because 10923 * 3 = 32769 has just passed 32768 while 10922 * 3 has not.
      const int first = static_cast<int>((static_cast<std::int64_t>(k) * 32768 + n - 1) / n);
      const int last = static_cast<int>((static_cast<std::int64_t>(k + 1) * 32768 + n - 1) / n) - 1;
      ASSERT_EQ(drawBelow(stub, first, n), k) << "n " << n << " r " << first;
      ASSERT_EQ(drawBelow(stub, last, n), k) << "n " << n << " r " << last;
      // For k = 0 the range starts at 0 and has no r before it.
      if (first > 0) {
        ASSERT_EQ(drawBelow(stub, first - 1, n), k - 1) << "n " << n << " r " << first - 1;
      }
    }
  }
}

// ---------------------------------------------------------------------------

TEST(Generator, StartsFromStateOne) {
  Rig rig;
  BackendScope scope(rig.machine);
  std::vector<int> values;
  for (int n = 0; n < 10; ++n) values.push_back(rand());
  // The first follows by hand: 1 * 22695477 + 1 = 22695478, and shifted right by 16 bits that is
  // 346.
  EXPECT_EQ(values, (std::vector<int>{346, 130, 10982, 1090, 11656, 7117, 17595, 6415, 22948, 31126}));
}

// The seed s whose next state is `target`: the multiplier is odd, so invertible mod 2^32.
std::uint32_t seedBefore(std::uint32_t target) {
  // An odd number is its own inverse modulo 8, so the start has 3 correct bits. Four steps give 6,
  // 12, 24 and 48, past the 32 needed; the fifth changes nothing.
  std::uint32_t inverse = 22695477u;  // Newton's iteration doubles the correct low bits each step
  for (int n = 0; n < 5; ++n) inverse *= 2u - 22695477u * inverse;
  return (target - 1u) * inverse;
}

TEST(Generator, ReturnsBitsSixteenToThirtyOfTheNewState) {
  struct Case {
    std::uint32_t nextState;
    int value;
  };
  // Bit 31 and the low 16 bits are set in places to show that they do not reach the result:
  // 0x9234FFFF gives 0x1234, and 0x8000FFFF gives 0.
  for (const Case c : {Case{0x80000000u | (0x1234u << 16) | 0xFFFFu, 0x1234}, Case{0xFFFFFFFFu, 0x7FFF},
                       Case{0x8000FFFFu, 0}, Case{0x7FFF0000u, 0x7FFF}}) {
    Rig rig;
    BackendScope scope(rig.machine);
    srand(seedBefore(c.nextState));
    EXPECT_EQ(rand(), c.value) << std::hex << c.nextState;
    EXPECT_EQ(rig.machine.generator().state(), c.nextState);
  }
}

TEST(Generator, SrandReplacesTheWholeState) {
  Rig rig;
  BackendScope scope(rig.machine);
  rand();
  srand(0xDEADBEEFu);
  EXPECT_EQ(rig.machine.generator().state(), 0xDEADBEEFu);
  Lcg lcg{0xDEADBEEFu};
  for (int n = 0; n < 100; ++n) ASSERT_EQ(rand(), lcg.next());
  // Index 1, because the rand() before the seeding logged event 0.
  EXPECT_EQ(rig.log.events[1], (TraceEvent{50, Op::Srand, 0xDEADBEEF}));
}

TEST(Reseed, SeedsWithTheLowSixteenBitsOfTheSeconds) {
  struct Case {
    std::int32_t seconds;
    std::uint32_t seed;
  };
  // The logged time keeps all its bits, while the seed is the low half, zero-extended: -1 gives
  // 0xFFFF, and 0x7FFF8000 gives 0x8000 without a sign spreading upwards.
  for (const Case c : {Case{0x12345678, 0x5678}, Case{0, 0}, Case{-1, 0xFFFF}, Case{0x0001FFFF, 0xFFFF},
                       Case{0x7FFF8000, 0x8000}, Case{1'700'000'000, 1'700'000'000 & 0xFFFF}}) {
    Rig rig;
    rig.host.setSeconds(c.seconds);
    BackendScope scope(rig.machine);
    rand();  // the seed replaces whatever state there was
    rig.log.events.clear();
    Reseed();
    EXPECT_EQ(rig.log.events, (std::vector<TraceEvent>{{50, Op::Time, c.seconds}, {50, Op::Srand, c.seed}}))
        << c.seconds;
    EXPECT_EQ(rig.machine.generator().state(), c.seed);
  }
}

TEST(RandomBelow, OnTheMachineTakesOneValueAndCostsOneDraw) {
  Rig rig;
  BackendScope scope(rig.machine);
  Lcg lcg;
  for (int n : {3, 4, 6, 10, 40, 70, 200, 300}) {
    const Micros before = rig.machine.nowUs();
    // The model starts in the same state as the machine and steps once per draw. A RandomBelow
    // that took two values would put them out of step from the next size on.
    const int r = lcg.next();
    EXPECT_EQ(RandomBelow(static_cast<Int>(n)), testing::below(r, n));
    EXPECT_EQ(rig.machine.nowUs() - before, 50);
  }
  EXPECT_EQ(rig.log.events.size(), 8u);
}

}  // namespace
}  // namespace sfx
