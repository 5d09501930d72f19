// The synth's band-limited square against an independent rendering of the same
// speaker changes (band_limited_reference.h): below 18 kHz at 48 kHz (the same
// share of the band at other rates) the two agree to -60 dB of the signal, with
// no time offset, at every tone, ultrasonic ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "band_limited_reference.h"
#include "render/render_effect.h"
#include "services/synth/speaker_pipeline.h"
#include "spectrum.h"
#include "trace_summary.h"

namespace sfx {
namespace {

constexpr double kAmplitude = 8192.0;  // A at full volume
constexpr double kBandShare = 18000.0 / 48000.0;
constexpr VoiceSettings kIdeal{SpeakerModel::Ideal, 100};

struct Agreement {
  double errorDb = 0.0;        // the difference in the band, relative to the signal there
  double lateSamples = 0.0;    // how far the synth lags the reference (a time offset shows here)
  double signalRms = 0.0;      // in A
};

void PrintTo(const Agreement& a, std::ostream* os) {
  *os << a.errorDb << " dB, late by " << a.lateSamples << " samples, signal " << a.signalRms << " A";
}

// The synth's samples [first, first + count) against the reference's, in the band.
Agreement compare(std::span<const std::int16_t> synth, std::span<const test::ReferenceChange> changes, int rateHz,
                  std::int64_t first, std::size_t count) {
  static const test::ReferenceRenderer reference;
  const double untilTicks = static_cast<double>(first + static_cast<std::int64_t>(count) + 100) * 1193181.0 / rateHz;
  const std::vector<test::LevelChange> square = test::idealSquare(changes, untilTicks);
  const std::vector<double> ref = reference.render(square, rateHz, first, count);
  std::vector<double> diff(count);
  for (std::size_t n = 0; n < count; ++n)
    diff[n] = synth[static_cast<std::size_t>(first) + n] / kAmplitude - ref[n];

  const std::vector<double> band = test::bandFilter(kBandShare);
  const std::vector<double> error = test::filtered(diff, band);
  const std::vector<double> signal = test::filtered(ref, band);
  double errorSum = 0.0, signalSum = 0.0, slopeSum = 0.0, alongSlope = 0.0;
  for (std::size_t n = 1; n + 1 < signal.size(); ++n) {
    errorSum += error[n] * error[n];
    signalSum += signal[n] * signal[n];
    const double slope = (signal[n + 1] - signal[n - 1]) / 2.0;
    slopeSum += slope * slope;
    alongSlope += error[n] * slope;
  }
  Agreement a;
  a.errorDb = 10.0 * std::log10(errorSum / signalSum);
  a.lateSamples = slopeSum > 0.0 ? -alongSlope / slopeSum : 0.0;
  a.signalRms = std::sqrt(signalSum / static_cast<double>(signal.size()));
  return a;
}

void expectAgreement(const Agreement& a, const std::string& what) {
  EXPECT_LT(a.errorDb, -60.0) << what << ": " << ::testing::PrintToString(a);
  EXPECT_LT(std::abs(a.lateSamples), 1e-3) << what << ": " << ::testing::PrintToString(a);
  EXPECT_GT(a.signalRms, 0.01) << what << ": nothing to compare";
  std::cout << "  " << what << ": " << ::testing::PrintToString(a) << "\n";
}

// ---------------------------------------------------------------------------
// Calls made up to hop between heard and ultrasonic tones, as Low noise and
// White Noise do, with short waits between them.

std::vector<test::ReferenceChange> hoppingCalls(std::uint32_t seed, std::int64_t untilUs) {
  static constexpr std::uint16_t kHz[] = {464, 12464, 32464, 26464, 100, 1000, 19000, 65535};
  std::mt19937 random(seed);
  std::vector<test::ReferenceChange> calls;
  for (std::int64_t t = 1000; t < untilUs;) {
    const std::uint16_t hz = kHz[random() % std::size(kHz)];
    if (random() % 9 == 0)
      calls.push_back({t, std::nullopt});
    else
      calls.push_back({t, static_cast<std::uint16_t>(1193181 / hz)});
    t += 25 + (random() % 3 == 0 ? static_cast<std::int64_t>(random() % 3000) : 0);
  }
  calls.push_back({untilUs, std::nullopt});
  return calls;
}

struct HopCase {
  int rateHz;
  std::uint32_t seed;
};

void PrintTo(const HopCase& c, std::ostream* os) { *os << c.rateHz << " Hz, seed " << c.seed; }

class HoppingTones : public ::testing::TestWithParam<HopCase> {};

TEST_P(HoppingTones, MatchTheIdealSquareBandLimited) {
  const HopCase c = GetParam();
  constexpr std::int64_t kUntilUs = 450'000;
  const std::vector<test::ReferenceChange> calls = hoppingCalls(c.seed, kUntilUs);
  SpeakerPipeline synth(c.rateHz, kIdeal);
  std::vector<std::int16_t> out;
  for (const test::ReferenceChange& call : calls) {
    synth.setDivisor(call.atUs, call.divisor);
    if (call.atUs % 7 == 0) synth.renderUntil(call.atUs, out);  // pieces change nothing
  }
  synth.finish(kUntilUs + 1000, out);
  // 40 ms (at least 2400 samples) from 100 ms on, wherever the calls have got to by then.
  const std::int64_t first = c.rateHz / 10;
  expectAgreement(compare(out, calls, c.rateHz, first, std::max<std::size_t>(static_cast<std::size_t>(c.rateHz / 25), 2400)),
                  std::to_string(c.rateHz) + " Hz");
}

INSTANTIATE_TEST_SUITE_P(Rates, HoppingTones,
                         ::testing::Values(HopCase{48000, 1}, HopCase{48000, 2}, HopCase{48000, 3}, HopCase{8000, 4},
                                           HopCase{11025, 5}, HopCase{44100, 6}, HopCase{96000, 7},
                                           HopCase{192000, 8}),
                         [](const ::testing::TestParamInfo<HopCase>& row) {
                           return std::to_string(row.param.rateHz) + "HzSeed" + std::to_string(row.param.seed);
                         });

// ---------------------------------------------------------------------------
// The nine effects through the machine, each against its own trace.

struct EffectCase {
  std::string_view effect;
  std::int32_t seed;
  std::optional<Micros> keyAtUs;
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.effect << " seed " << c.seed; }

class EffectTrace : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectTrace, MatchesItsIdealSquareBandLimited) {
  const EffectCase c = GetParam();
  constexpr int kRateHz = 48000;
  std::vector<std::int16_t> samples;
  TraceLog log;
  const SampleSink sink = [&](std::span<const std::int16_t> s) { samples.insert(samples.end(), s.begin(), s.end()); };
  renderEffect(*findEffect(c.effect), RenderRequest{kRateHz, c.seed, c.keyAtUs, kIdeal}, &log, &sink);
  std::vector<test::ReferenceChange> changes;
  for (const testing::Rig::SpeakerChange& s : testing::speakerFromTrace(log.events))
    changes.push_back({s.atUs, s.divisor});
  ASSERT_FALSE(changes.empty());

  // Two 60 ms excerpts, early and late in the effect.
  const auto length = static_cast<std::int64_t>(samples.size());
  constexpr std::size_t kExcerpt = kRateHz * 6 / 100;
  for (const double at : {0.2, 0.7}) {
    const auto first = static_cast<std::int64_t>(at * static_cast<double>(length - static_cast<std::int64_t>(kExcerpt)));
    expectAgreement(compare(samples, changes, kRateHz, first, kExcerpt),
                    std::string(c.effect) + " from " + std::to_string(static_cast<double>(first) / kRateHz) + " s");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Effects, EffectTrace,
    ::testing::Values(EffectCase{"fried-egg", 1, 800'000}, EffectCase{"low-noise", 7, 1'000'000},
                      EffectCase{"low-noise", 42, 600'000}, EffectCase{"white-noise", 3, 1'000'000},
                      EffectCase{"white-noise", 9, 700'000}, EffectCase{"chopper", 4, 1'000'000},
                      EffectCase{"zombies", 5, 1'000'000}, EffectCase{"whoopie", 6, std::nullopt},
                      EffectCase{"phone", 7, 700'000}, EffectCase{"crash", 8, std::nullopt},
                      EffectCase{"jungle", 9, 1'000'000}, EffectCase{"jungle", 1234, 1'500'000}),
    [](const ::testing::TestParamInfo<EffectCase>& row) {
      std::string name(row.param.effect);
      std::erase(name, '-');
      return name + "Seed" + std::to_string(row.param.seed);
    });

// ---------------------------------------------------------------------------
// Where no tone goes past the step's stop band, the ideal voice gives the very
// samples the synth gave before it drew ultrasonic edges (FNV-1a of the 16-bit
// samples, little-endian, recorded from that synth).

std::uint64_t fnv1a(std::span<const std::int16_t> samples) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const std::int16_t v : samples)
    for (const unsigned byte : {static_cast<unsigned>(v) & 0xFFu, (static_cast<unsigned>(v) >> 8) & 0xFFu}) {
      h ^= byte;
      h *= 0x100000001b3u;
    }
  return h;
}

TEST(IdealVoice, BitForBitWhereNoToneIsPastTheStopBand) {
  std::vector<std::int16_t> phone, tone;
  const SampleSink intoPhone = [&](std::span<const std::int16_t> s) { phone.insert(phone.end(), s.begin(), s.end()); };
  renderEffect(*findEffect("phone"), RenderRequest{48000, 7, 700'000, kIdeal}, nullptr, &intoPhone);
  renderTone(1000, kMicrosPerSecond, 48000, [&](std::span<const std::int16_t> s) { tone.insert(tone.end(), s.begin(), s.end()); },
             kIdeal);
  EXPECT_EQ(phone.size(), 34741u);
  EXPECT_EQ(fnv1a(phone), 0x398966cddbd6552eu);
  EXPECT_EQ(tone.size(), 48025u);
  EXPECT_EQ(fnv1a(tone), 0xecb67efde9b4f350u);
}

}  // namespace
}  // namespace sfx
