// The stages after the band-limited square: the pc speaker's filters, the
// volume, and the promise that no sample ever reaches full scale; and the two
// kernel paths of the step buffer giving the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "services/pc/timer.h"
#include "services/synth/internal/pc_voice.h"
#include "services/synth/internal/step_buffer.h"
#include "services/synth/speaker_pipeline.h"

namespace sfx {
namespace {

// ---------------------------------------------------------------------------
// The pc voice's response, measured with sines through it.

// The voice's gain at hz, in dB: a unit sine through it, settled, then
// correlated over whole periods.
double gainDb(int rateHz, double hz) {
  PcVoice voice(rateHz);
  const double periodSamples = rateHz / hz;
  const auto settle = static_cast<std::size_t>(std::max(0.3 * rateHz, 4 * periodSamples));
  const auto periods = std::max(1.0, std::floor(0.2 * rateHz / periodSamples));
  const auto measure = static_cast<std::size_t>(std::llround(periods * periodSamples));
  std::vector<double> x(settle + measure);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rateHz);
  voice.shape(x);
  double re = 0.0, im = 0.0;
  for (std::size_t n = settle; n < x.size(); ++n) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / rateHz;
    re += x[n] * std::cos(phase);
    im += x[n] * std::sin(phase);
  }
  return 20.0 * std::log10(2.0 * std::hypot(re, im) / static_cast<double>(measure));
}

TEST(PcVoice, ThreeDecibelsDownAtBothCorners) {
  for (const int rateHz : {11025, 44100, 48000, 96000, 192000}) {
    SCOPED_TRACE(std::to_string(rateHz) + " Hz");
    EXPECT_NEAR(gainDb(rateHz, kPcSpeaker.highPassHz), -3.01, 0.05);
    EXPECT_NEAR(gainDb(rateHz, kPcSpeaker.lowPassHz), -3.01, 0.05);
    EXPECT_NEAR(gainDb(rateHz, 1000.0), 0.0, 0.1);  // between them the square passes unchanged
  }
  // Where the low-pass corner is past half the rate only the high-pass is left.
  EXPECT_NEAR(gainDb(8000, kPcSpeaker.highPassHz), -3.01, 0.05);
  EXPECT_NEAR(gainDb(8000, 3000.0), 0.0, 0.05);
}

TEST(PcVoice, SlopesOfEighteenAndTwelveDecibelsAnOctave) {
  // Third order below 120 Hz: an octave lower at a quarter and an eighth of the corner.
  EXPECT_NEAR(gainDb(48000, 30.0) - gainDb(48000, 15.0), 18.0, 0.2);
  // Second order above 4800 Hz, two and four times the corner, at a rate high
  // enough that the bilinear transform bends the curve little (it adds ~0.4 dB).
  EXPECT_NEAR(gainDb(192000, 9600.0) - gainDb(192000, 19200.0), 12.0, 0.6);
}

TEST(PcVoice, SilenceAfterSoundBecomesExactZero) {
  PcVoice voice(48000);
  std::vector<double> x(48000, 0.0);
  std::fill(x.begin(), x.begin() + 2400, 1.0);  // 50 ms of a full level, then nothing
  for (std::size_t at = 0; at < x.size(); at += 512)
    voice.shape(std::span<double>(x).subspan(at, std::min<std::size_t>(512, x.size() - at)));
  // Within the ring-down it has fallen below a quarter of the last bit at full volume...
  const auto rung = static_cast<std::size_t>(2400 + voice.ringDownSamples());
  ASSERT_LT(rung, x.size());
  for (std::size_t n = rung; n < x.size(); ++n) ASSERT_LT(std::abs(x[n]) * 8192.0, 0.25) << n;
  // ...and soon after the state is cleared rather than running into denormals.
  EXPECT_EQ(x.back(), 0.0);
}

// ---------------------------------------------------------------------------
// Nothing reaches full scale.

constexpr double kFullScale = 32767.0;
constexpr double kAmplitude = 8192.0;

// The largest |sample| any square between -A and +A can drive the chain to:
// A times the total variation of its step response (the integral of |h|),
// traced on a grid of 1/16 sample.
double worstPeakBound(int rateHz, SpeakerModel model) {
  constexpr int kSubSteps = 16;
  const int halfTaps = StepBuffer(rateHz).halfTaps();
  const std::size_t length = static_cast<std::size_t>(halfTaps) * 2 + static_cast<std::size_t>(rateHz) / 10;
  std::vector<std::vector<double>> responses;
  for (int k = 0; k < kSubSteps; ++k) {
    StepBuffer steps(rateHz);
    const auto at = static_cast<MicroTicks>((halfTaps + 1 + static_cast<double>(k) / kSubSteps) * kMicroTicksPerSecond / rateHz);
    steps.addStep(at, 1);
    std::vector<double> y(length);
    steps.read(y);
    makeVoice(model, rateHz)->shape(y);
    responses.push_back(std::move(y));
  }
  // Interleaved, the responses are the step response on the fine grid, latest phase first.
  double variation = 0.0, previous = 0.0;
  for (std::size_t n = 0; n < length; ++n)
    for (int k = kSubSteps - 1; k >= 0; --k) {
      const double v = responses[static_cast<std::size_t>(k)][n];
      variation += std::abs(v - previous);
      previous = v;
    }
  return kAmplitude * variation;
}

TEST(NoClipping, NoSquareCanReachFullScaleWithAnyVoice) {
  for (const SpeakerModel model : {SpeakerModel::Ideal, SpeakerModel::Pc})
    for (const int rateHz : {8000, 11025, 44100, 48000, 96000, 192000}) {
      const double bound = worstPeakBound(rateHz, model);
      EXPECT_LT(bound, kFullScale) << (model == SpeakerModel::Pc ? "pc" : "ideal") << " at " << rateHz << " Hz";
      std::cout << "  " << (model == SpeakerModel::Pc ? "pc" : "ideal") << " at " << rateHz
                << " Hz: no square can pass " << std::lround(bound) << "\n";
    }
}

// The loudest steady tones and the pc voice's overshoot on their steps: a sweep
// over the divisors, through the whole pipeline at full volume.
TEST(NoClipping, TheLoudestSteadyToneStaysBelowFullScale) {
  for (const SpeakerModel model : {SpeakerModel::Ideal, SpeakerModel::Pc}) {
    int peak = 0;
    std::uint32_t worstDivisor = 0;
    for (std::uint32_t divisor = 19; divisor <= 62799; divisor = divisor * 21 / 20 + 1) {
      SpeakerPipeline synth(48000, VoiceSettings{model, 100});
      std::vector<std::int16_t> out;
      synth.setDivisor(0, static_cast<std::uint16_t>(divisor));
      synth.finish(150'000, out);
      for (const std::int16_t v : out)
        if (std::abs(v) > peak) {
          peak = std::abs(v);
          worstDivisor = divisor;
        }
    }
    EXPECT_LT(peak, 32767);
    std::cout << "  " << (model == SpeakerModel::Pc ? "pc" : "ideal") << ": peak " << peak << " ("
              << 20.0 * std::log10(peak / kFullScale) << " dBFS) at " << pitToneHz(static_cast<std::uint16_t>(worstDivisor))
              << " Hz\n";
  }
}

// ---------------------------------------------------------------------------
// The volume.

// A square slow enough to hold its level for 27 ms at a time.
std::vector<std::int16_t> slowSquare(int volumePercent, std::optional<int> changeTo = std::nullopt) {
  SpeakerPipeline synth(48000, VoiceSettings{SpeakerModel::Ideal, volumePercent});
  std::vector<std::int16_t> out;
  synth.setDivisor(0, 65535);
  synth.renderUntil(10'000, out);
  if (changeTo) synth.setVolumePercent(*changeTo);
  synth.finish(25'000, out);
  return out;
}

TEST(Volume, ScalesTheLevelAndAtZeroIsSilence) {
  const std::vector<std::int16_t> full = slowSquare(100);
  EXPECT_EQ(full[480], 8192);  // 10 ms in: A, a quarter of full scale
  EXPECT_EQ(slowSquare(50)[480], 4096);
  EXPECT_EQ(slowSquare(1)[480], 82);
  const std::vector<std::int16_t> none = slowSquare(0);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](std::int16_t v) { return v == 0; }));
}

TEST(Volume, AChangeGlidesInsteadOfJumping) {
  const std::vector<std::int16_t> out = slowSquare(100, 0);
  // From 10 ms on the level falls from 8192 to 0 over 10 ms (480 samples), in even steps.
  const std::size_t from = 480 - 24;  // what renderUntil(10 ms) had already handed out
  for (std::size_t n = from + 1; n < out.size(); ++n)
    ASSERT_LE(std::abs(out[n] - out[n - 1]), 8192 / 480 + 1) << "sample " << n;
  EXPECT_GT(out[from + 100], 6000);
  EXPECT_EQ(out[from + 480], 0);
}

// ---------------------------------------------------------------------------
// The step buffer's two kernel paths.

TEST(StepBuffer, BothKernelPathsGiveTheSameBits) {
  if (bestKernelPath() != KernelPath::Wide) GTEST_SKIP() << "this processor has only the portable path";
  std::mt19937 random(11);
  StepBuffer portable(48000, KernelPath::Portable);
  StepBuffer wide(48000, KernelPath::Wide);
  ASSERT_EQ(portable.kernelPath(), KernelPath::Portable);
  ASSERT_EQ(wide.kernelPath(), KernelPath::Wide);
  std::vector<double> a(300), b(300);
  MicroTicks t = 0;
  int level = 0;
  for (int block = 0; block < 400; ++block) {
    // Dense runs (ultrasonic edges), sparse ones, and several steps at one time.
    const MicroTicks gap = block % 3 == 0 ? 9'000'000 : block % 3 == 1 ? 300'000'000 : 0;
    for (int i = 0; i < 40; ++i) {
      t += gap + static_cast<MicroTicks>(random() % 5'000'000);
      const int next = static_cast<int>(random() % 3) - 1;
      if (next == level) continue;
      portable.addStep(t, next - level);
      wide.addStep(t, next - level);
      level = next;
    }
    const std::int64_t ready = portable.firstSampleReachedBy(t) - portable.samplesRead();
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(ready, 0, 300));
    portable.read(std::span<double>(a).first(n));
    wide.read(std::span<double>(b).first(n));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], b[i]) << "block " << block << ", sample " << i;
  }
}

// A steady tone's edges added as one run land exactly where one step each would,
// at rates whose ratio to the timer is awkward, ultrasonic and audible alike.
TEST(StepBuffer, AStepRunGivesTheBitsOfItsStepsOneByOne) {
  for (const int rateHz : {48000, 44100, 8000, 192000}) {
    StepBuffer single(rateHz), run(rateHz);
    std::vector<double> a(4096), b(4096);
    MicroTicks t = 0;
    int delta = 2;
    for (int block = 0; block < 60; ++block) {
      const MicroTicks spacing = (block % 4 == 0 ? 36 : block % 4 == 1 ? 95 : block % 4 == 2 ? 2571 : 1) * kMicroTicksPerTick / 2;
      const std::int64_t count = 1 + block * 7 % 50;
      for (std::int64_t i = 0; i < count; ++i) single.addStep(t + i * spacing, i % 2 == 0 ? delta : -delta);
      run.addAlternatingSteps(t, spacing, count, delta);
      t += count * spacing;
      delta = count % 2 == 0 ? delta : -delta;
      while (single.samplesRead() < single.firstSampleReachedBy(t)) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(single.firstSampleReachedBy(t) - single.samplesRead(), 4096));
        single.read(std::span<double>(a).first(n));
        run.read(std::span<double>(b).first(n));
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], b[i]) << rateHz << " Hz, block " << block << ", sample " << i;
      }
    }
  }
}

// A step long after the last read (here 100 s at a rate whose exact ratio to the
// timer needs big numbers) lands where it does when the buffer is read all along.
TEST(StepBuffer, AStepLongAfterTheLastReadLandsAtItsTime) {
  constexpr int kRateHz = 95999;  // shares no factor with the timer's clock: past 80 s the slow path
  const MicroTicks at = 100 * kMicroTicksPerSecond + 123'456'789;
  StepBuffer waited(kRateHz);
  StepBuffer readAlong(kRateHz);
  std::vector<double> chunk(4096);
  while (readAlong.samplesRead() + static_cast<std::int64_t>(chunk.size()) < readAlong.firstSampleReachedBy(at))
    readAlong.read(chunk);
  readAlong.addStep(at, 1);
  waited.addStep(at, 1);
  std::vector<double> a(static_cast<std::size_t>(readAlong.firstSampleReachedBy(at) + 64 - readAlong.samplesRead()));
  std::vector<double> b(static_cast<std::size_t>(waited.firstSampleReachedBy(at) + 64));
  readAlong.read(a);
  waited.read(b);
  EXPECT_EQ(std::vector<double>(a.end() - 128, a.end()), std::vector<double>(b.end() - 128, b.end()));
  EXPECT_NE(a.back(), 0.0);
}

}  // namespace
}  // namespace sfx
