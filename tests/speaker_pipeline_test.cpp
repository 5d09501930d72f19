#include "services/synth/speaker_pipeline.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <string>
#include <random>
#include <vector>

#include "services/pc/timer.h"
#include "spectrum.h"

namespace sfx {
namespace {

constexpr int kRate = 48000;
constexpr double kAmplitude = 8192.0;  // A: a quarter of 16-bit full scale at full volume
constexpr double kSquareFundamental = 4.0 * kAmplitude / std::numbers::pi;
// The band-limited square alone: what these tests measure.
constexpr VoiceSettings kIdeal{SpeakerModel::Ideal, 100};
constexpr std::size_t kDftSize = 1 << 16;
constexpr std::size_t kSettleSamples = 4096;

// A steady tone from time 0, long enough for one DFT after it settles.
std::vector<std::int16_t> steadyTone(int rateHz, std::uint16_t divisor) {
  SpeakerPipeline synth(rateHz, kIdeal);
  std::vector<std::int16_t> out;
  synth.setDivisor(0, divisor);
  const auto samples = static_cast<Micros>(kSettleSamples + kDftSize + 64);
  synth.finish(samples * kMicrosPerSecond / rateHz + 1, out);
  return out;
}

std::span<const std::int16_t> analysed(const std::vector<std::int16_t>& tone) {
  return std::span<const std::int16_t>(tone).subspan(kSettleSamples, kDftSize);
}

// Times (in samples from the start of x) where the wave swings through 0 from
// one level to the other, linearly interpolated between the two samples around
// the crossing by the cubic through four samples. Ringing near a step never
// reaches half the level, so it is ignored.
// Where in [0, 1] the cubic through (-1, a), (0, b), (1, c), (2, d) is 0 (b, c of opposite signs).
double cubicRoot(double a, double b, double c, double d) {
  const auto at = [&](double t) {
    return -a * t * (t - 1) * (t - 2) / 6 + b * (t + 1) * (t - 1) * (t - 2) / 2 - c * (t + 1) * t * (t - 2) / 2 +
           d * (t + 1) * t * (t - 1) / 6;
  };
  double lo = 0.0;
  double hi = 1.0;
  for (int i = 0; i < 50; ++i) {
    const double mid = (lo + hi) / 2;
    ((at(mid) > 0) == (b > 0) ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

std::vector<double> crossings(std::span<const std::int16_t> x) {
  std::vector<double> at;
  int side = 0;
  for (std::size_t i = 2; i + 1 < x.size(); ++i) {
    const int now = x[i] > 4096 ? 1 : x[i] < -4096 ? -1 : 0;
    if (now == 0) continue;
    if (side != 0 && now != side) {
      std::size_t j = i;
      while ((x[j - 1] > 0) == (x[i] > 0)) --j;
      at.push_back(static_cast<double>(j - 1) + cubicRoot(x[j - 2], x[j - 1], x[j], x[j + 1]));
    }
    side = now;
  }
  return at;
}

double samplesAt(double seconds, int rateHz = kRate) { return seconds * rateHz; }

struct ToneCase {
  int rateHz;
  std::uint16_t requestedHz;
  double topHz;  // the band checked for aliasing: 20 Hz to here
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.requestedHz << " Hz at " << c.rateHz << " Hz"; }

class SteadyTone : public ::testing::TestWithParam<ToneCase> {};

// Fundamental at a perfect square's level; nothing but harmonics in the band.
TEST_P(SteadyTone, FundamentalExactAndNoAliasing) {
  const ToneCase c = GetParam();
  const std::uint16_t divisor = *pitDivisorFor(c.requestedHz);
  const double f0 = pitToneHz(divisor);
  const std::vector<std::int16_t> tone = steadyTone(c.rateHz, divisor);
  const auto x = analysed(tone);

  const double fundamental = test::toneAmplitude(x, f0, c.rateHz);
  EXPECT_NEAR(test::dB(fundamental / kSquareFundamental), 0.0, 0.1) << f0 << " Hz";

  const test::Component worst = test::strongestNonHarmonic(test::amplitudeSpectrum(x, c.rateHz), f0, 20.0, c.topHz);
  EXPECT_LT(test::dB(worst.amplitude / fundamental), -80.0) << f0 << " Hz tone, alias at " << worst.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SteadyTone,
    ::testing::Values(ToneCase{kRate, 19, 20000}, ToneCase{kRate, 100, 20000}, ToneCase{kRate, 440, 20000},
                      ToneCase{kRate, 1000, 20000}, ToneCase{kRate, 3000, 20000}, ToneCase{kRate, 7000, 20000},
                      ToneCase{kRate, 12000, 20000}, ToneCase{kRate, 19000, 20000},
                      ToneCase{44100, 440, 18000}, ToneCase{44100, 15000, 18000},
                      ToneCase{8000, 440, 3200}, ToneCase{8000, 3000, 3200},
                      ToneCase{192000, 1000, 20000}, ToneCase{192000, 19000, 20000}),
    [](const ::testing::TestParamInfo<ToneCase>& row) {
      return std::to_string(row.param.requestedHz) + "HzAt" + std::to_string(row.param.rateHz);
    });

// Tones above half the rate come out as near silence, not as aliases.
TEST(SpeakerPipeline, UltrasonicTonesAreNearSilence) {
  const double reference = test::rms(analysed(steadyTone(kRate, *pitDivisorFor(1000))));
  for (const std::uint16_t requestedHz : std::array<std::uint16_t, 3>{26464, 32464, 65535}) {
    const std::uint16_t divisor = *pitDivisorFor(requestedHz);
    const double level = test::rms(analysed(steadyTone(kRate, divisor)));
    EXPECT_LT(test::dB(level / reference), -60.0) << pitToneHz(divisor) << " Hz";
  }
}

// How far (in samples) a steady square wave of f0Hz in x, whose rising edges
// should fall at whole cycles from time 0, is late; measured from the phase
// of its fundamental. x[i] is sample firstSample + i.
double lateBySamples(std::span<const std::int16_t> x, std::int64_t firstSample, double f0Hz, int rateHz) {
  const std::vector<double> w = test::blackmanHarris(x.size());
  const double cyclesPerSample = f0Hz / rateHz;
  std::complex<double> acc = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double cycles = std::fmod(cyclesPerSample * static_cast<double>(firstSample), 1.0) +
                          cyclesPerSample * static_cast<double>(i);
    acc += w[i] * x[i] * std::polar(1.0, -2.0 * std::numbers::pi * cycles);
  }
  // A wave that is sin(2 pi f t) correlates to a phase of -pi/2.
  const double phase = std::remainder(std::arg(acc) + std::numbers::pi / 2, 2.0 * std::numbers::pi);
  return -phase / (2.0 * std::numbers::pi) / cyclesPerSample;
}

// A steady tone's edges fall every d/2 ticks from its start, odd divisors
// included (an error of half a tick would be 0.02 samples); divisor 0 counts as 65536.
TEST(SpeakerPipeline, EdgesLandAtExactTimes) {
  struct Row {
    std::uint32_t divisor;
    int rateHz;  // 26.5 kHz (divisor 45) needs a rate that can carry it
  };
  for (const Row row : {Row{2712, kRate}, Row{2711, kRate}, Row{63, kRate}, Row{45, 96000}, Row{65535, kRate},
                        Row{65536, kRate}}) {
    const std::vector<std::int16_t> tone = steadyTone(row.rateHz, static_cast<std::uint16_t>(row.divisor));
    const double f0 = kPitClockHz / row.divisor;
    EXPECT_NEAR(lateBySamples(analysed(tone), kSettleSamples, f0, row.rateHz), 0.0, 0.001) << row.divisor;
  }
  // The same edges seen one by one, as zero crossings.
  const std::vector<std::int16_t> tone = steadyTone(kRate, 2711);
  const std::vector<double> at = crossings(tone);
  ASSERT_GE(at.size(), 400u);
  for (std::size_t k = 0; k < 400; ++k) {
    EXPECT_NEAR(at[k], samplesAt(static_cast<double>((k + 1) * 2711) / 2.0 / kPitClockHz), 0.05) << "crossing " << k;
  }
}

// After an hour of tone the edges are still where the clock puts them, and
// the stream is as long as the time says.
TEST(SpeakerPipeline, HourLongToneDoesNotDrift) {
  constexpr int rate = 44100;
  constexpr std::uint16_t divisor = 2711;  // odd: half-tick edges
  constexpr Micros hourUs = 3600 * kMicrosPerSecond;
  SpeakerPipeline synth(rate, kIdeal);
  synth.setDivisor(0, divisor);
  std::vector<std::int16_t> chunk;
  for (Micros t = kMicrosPerSecond; t < hourUs - 2 * kMicrosPerSecond; t += kMicrosPerSecond) {
    chunk.clear();
    synth.renderUntil(t, chunk);
  }
  const std::int64_t lastStart = synth.samplesRendered();
  chunk.clear();
  synth.renderUntil(hourUs, chunk);
  ASSERT_GE(chunk.size(), kDftSize);
  const auto x = std::span<const std::int16_t>(chunk).first(kDftSize);
  EXPECT_NEAR(lateBySamples(x, lastStart, kPitClockHz / divisor, rate), 0.0, 0.001);

  chunk.clear();
  synth.finish(hourUs, chunk);
  EXPECT_EQ(synth.samplesRendered(), 3600LL * rate + 1 + synth.finishSamples());
}

// Retuning mid-cycle keeps the level and the share of the half-cycle left;
// a start from silence begins high; silence drops to 0.
TEST(SpeakerPipeline, PhaseContinuityAcrossChanges) {
  SpeakerPipeline synth(kRate, kIdeal);
  std::vector<std::int16_t> out;
  constexpr std::uint16_t slow = 11932;  // halves of 5966 ticks, ~5 ms
  constexpr std::uint16_t fast = 5966;   // halves of 2983 ticks
  const Micros startUs = 10'000;
  synth.setDivisor(startUs, slow);
  const double startSec = startUs / 1e6;
  const double retuneSec = startSec + 2983 / kPitClockHz;  // halfway through the high half
  const Micros retuneUs = static_cast<Micros>(std::llround(retuneSec * 1e6));
  synth.setDivisor(retuneUs, fast);
  const double firstFall = (retuneUs / 1e6) + (startSec + 5966 / kPitClockHz - retuneUs / 1e6) / 2.0;
  const Micros stopUs = 30'000;
  synth.setDivisor(stopUs, std::nullopt);
  synth.finish(40'000, out);

  const auto sampleAt = [&](double seconds) { return out[static_cast<std::size_t>(std::llround(samplesAt(seconds)))]; };
  EXPECT_EQ(sampleAt(startSec - 0.002), 0);
  EXPECT_EQ(sampleAt(startSec), 4096);  // half way up the step, right at its time
  // High from the start, straight through the retune.
  for (double s = startSec + 0.001; s < firstFall - 0.001; s += 0.0002) EXPECT_EQ(sampleAt(s), 8192) << s;
  EXPECT_LT(sampleAt(firstFall + 0.001), -8000);
  const std::vector<double> at = crossings(std::span<const std::int16_t>(out).first(
      static_cast<std::size_t>(samplesAt(stopUs / 1e6) - 30)));
  ASSERT_GE(at.size(), 3u);
  EXPECT_NEAR(at[0], samplesAt(firstFall), 0.05);
  EXPECT_NEAR(at[1], samplesAt(firstFall + 2983 / kPitClockHz), 0.05);
  EXPECT_NEAR(at[2], samplesAt(firstFall + 2 * 2983 / kPitClockHz), 0.05);
  for (double s = stopUs / 1e6 + 0.001; s < 0.0399; s += 0.0005) EXPECT_EQ(sampleAt(s), 0) << s;
}

// A stretch of a tone beyond hearing comes out as near silence and the phase
// runs on through it: after a retune back to an audible tone the edges fall
// where they do at 192 kHz, where the same tone lies in the pass band.
TEST(SpeakerPipeline, ToneBeyondHearingIsSilentAndKeepsItsPhase) {
  constexpr std::uint16_t audible = 11932;
  constexpr std::uint16_t ultrasonic = 36;  // 33 kHz
  const auto render = [&](int rateHz) {
    SpeakerPipeline synth(rateHz, kIdeal);
    std::vector<std::int16_t> out;
    synth.setDivisor(10'000, audible);
    synth.setDivisor(12'345, ultrasonic);
    synth.setDivisor(14'003, audible);
    synth.setDivisor(40'000, std::nullopt);
    synth.finish(45'000, out);
    return out;
  };
  const std::vector<std::int16_t> at48k = render(kRate);
  const std::vector<std::int16_t> at192k = render(4 * kRate);

  // Silent in the middle of the ultrasonic stretch, once the step into it has settled.
  for (double s = 0.0128; s < 0.0136; s += 0.0001)
    EXPECT_LT(std::abs(at48k[static_cast<std::size_t>(std::llround(samplesAt(s)))]), 64) << s;

  const auto crossingsAfter = [](const std::vector<std::int16_t>& x, double fromSec, int rateHz) {
    std::vector<double> seconds;
    for (const double c : crossings(x))
      if (c / rateHz > fromSec && c / rateHz < 0.0395) seconds.push_back(c / rateHz);
    return seconds;
  };
  const std::vector<double> heard = crossingsAfter(at48k, 0.0145, kRate);
  const std::vector<double> drawn = crossingsAfter(at192k, 0.0145, 4 * kRate);
  ASSERT_GE(heard.size(), 4u);
  ASSERT_EQ(heard.size(), drawn.size());
  for (std::size_t k = 0; k < heard.size(); ++k) EXPECT_NEAR(heard[k], drawn[k], 0.05 / kRate) << "crossing " << k;
  // And the same half of the cycle between them.
  for (std::size_t k = 0; k + 1 < heard.size(); ++k) {
    const double mid = (heard[k] + heard[k + 1]) / 2;
    EXPECT_EQ(at48k[static_cast<std::size_t>(std::llround(samplesAt(mid)))],
              at192k[static_cast<std::size_t>(std::llround(samplesAt(mid, 4 * kRate)))])
        << mid;
  }
}

// Rendering in pieces gives exactly what one finish gives.
TEST(SpeakerPipeline, SplitRenderingChangesNothing) {
  std::mt19937 random(7);
  struct Change {
    Micros atUs;
    std::optional<std::uint16_t> divisor;
  };
  std::vector<Change> changes;
  Micros t = 0;
  for (int i = 0; i < 400; ++i) {
    t += std::uniform_int_distribution<Micros>(0, 9000)(random);
    const bool silent = random() % 5 == 0;
    changes.push_back({t, silent ? std::nullopt
                                 : std::optional<std::uint16_t>(std::uniform_int_distribution<int>(18, 30000)(random))});
  }
  const Micros endUs = t + 5000;

  SpeakerPipeline whole(kRate, kIdeal);
  std::vector<std::int16_t> expected;
  for (const Change& c : changes) whole.setDivisor(c.atUs, c.divisor);
  whole.finish(endUs, expected);

  SpeakerPipeline pieces(kRate, kIdeal);
  std::vector<std::int16_t> got;
  for (const Change& c : changes) {
    if (random() % 2) pieces.renderUntil(c.atUs, got);
    pieces.setDivisor(c.atUs, c.divisor);
    if (random() % 3 == 0) pieces.renderUntil(c.atUs + std::uniform_int_distribution<Micros>(0, 50)(random), got);
  }
  pieces.finish(endUs, got);
  EXPECT_EQ(got, expected);
}

// finish yields the samples up to the end time plus the kernel's tail.
TEST(SpeakerPipeline, LengthFollowsTheEndTime) {
  for (const int rate : {8000, 44100, 48000, 192000}) {
    for (const Micros endUs : {Micros{0}, Micros{1}, Micros{22'675}, Micros{1'000'000}, Micros{1'234'567}}) {
      SpeakerPipeline synth(rate, kIdeal);
      std::vector<std::int16_t> out;
      synth.setDivisor(0, 2712);
      synth.finish(endUs, out);
      const std::int64_t lastSample = endUs * rate / kMicrosPerSecond;
      EXPECT_EQ(static_cast<std::int64_t>(out.size()), lastSample + 1 + synth.finishSamples()) << rate << " " << endUs;
      EXPECT_EQ(synth.samplesRendered(), static_cast<std::int64_t>(out.size()));
      EXPECT_LE(synth.finishSamples(), 32);
    }
  }
}

// renderUntil holds back only what a change at untilUs could still reach.
TEST(SpeakerPipeline, RenderUntilLagsByHalfTheKernel) {
  SpeakerPipeline synth(kRate, kIdeal);
  std::vector<std::int16_t> out;
  synth.setDivisor(0, 2712);
  synth.renderUntil(100'000, out);
  EXPECT_EQ(static_cast<std::int64_t>(out.size()), 4800 + 1 - synth.finishSamples());
}

}  // namespace
}  // namespace sfx

namespace sfx {
namespace {

// A live stream that rests after an effect: through the pc voice, what still
// rings is faded out by the time the promised tail is rendered, and the next
// sound starts from a voice at rest, not from the last one's ring-down.
TEST(SpeakerPipeline, SettlingFadesTheRingDownAndLeavesTheVoiceAtRest) {
  constexpr Micros kToneEndUs = 200'000;
  constexpr Micros kSettledUs = kToneEndUs + 2'000;  // past the step's tail
  const auto render = [](bool settle) {
    SpeakerPipeline pipeline(kRate, VoiceSettings{SpeakerModel::Pc, 100});
    std::vector<std::int16_t> out;
    pipeline.setDivisor(0, *pitDivisorFor(150));
    pipeline.setDivisor(kToneEndUs, std::nullopt);
    if (settle)
      pipeline.settle(kSettledUs, out);
    else
      pipeline.renderUntil(kSettledUs, out);
    const std::size_t settledAt = out.size();
    pipeline.renderUntil(kSettledUs + 50'000, out);  // silence goes on
    return std::pair{out, settledAt};
  };
  const auto [plain, plainAt] = render(false);
  const auto [settled, settledAt] = render(true);
  ASSERT_EQ(plainAt, settledAt);
  ASSERT_GT(settledAt, 0u);
  // Without settling the voice is still ringing where the stream would stop.
  EXPECT_GT(std::abs(plain[plainAt]), 100);
  EXPECT_EQ(settled[settledAt - 1], 0);
  for (std::size_t i = settledAt; i < settled.size(); ++i) ASSERT_EQ(settled[i], 0) << "sample " << i;
  // The tone itself is untouched: the fade begins only where its last step does.
  const auto toneEndSample = static_cast<std::size_t>(kToneEndUs * kRate / kMicrosPerSecond);
  const std::size_t fadeFrom = toneEndSample + 1 - 24;  // the step's half-length
  for (std::size_t i = 0; i < fadeFrom; ++i) ASSERT_EQ(plain[i], settled[i]) << "sample " << i;
  EXPECT_LE(settledAt - fadeFrom, static_cast<std::size_t>(kRate / 500)) << "a fade of at most 2 ms";
}

}  // namespace
}  // namespace sfx
