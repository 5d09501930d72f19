// The live sound output: pacing policy, the silent model device, the sample
// ring, and the whole output through SDL's disk driver (CI has no sound card)
// and with no driver at all.
#include "services/audio/audio_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "services/pacing/pace_policy.h"
#include "services/events/event_loop.h"
#include "services/audio/internal/sample_ring.h"
#include "services/pc/timer.h"
#include "services/audio/internal/silent_audio_device.h"
#include "services/synth/speaker_pipeline.h"
#include "temp_dir.h"
#include "wav_reader.h"

namespace sfx {
namespace {

constexpr int kRateHz = 48000;
constexpr std::int64_t kPeriod = 512;

// --- Pacing policy -------------------------------------------------------------

TEST(PacePolicy, AheadOfWhatIsTakenByAbout20MsAndABlockAlwaysReady) {
  const PacePolicy policy = pacePolicyFor(kRateHz, kPeriod);
  const Micros periodUs = kPeriod * kMicrosPerSecond / kRateHz;
  // Made but not taken, plus the block the device took last.
  EXPECT_GE(policy.leadUs + periodUs, 18'000);
  EXPECT_LE(policy.leadUs + periodUs, 25'000);
  EXPECT_GT(policy.leadUs, periodUs);
  EXPECT_GE(policy.batchSamples, 2 * kRateHz / 1000);  // handed on in chunks, not per call
  EXPECT_LE(policy.batchSamples, 5 * kRateHz / 1000);
  // A device with big blocks (a server's 32 ms request) gets a longer lead rather than underruns.
  EXPECT_GT(pacePolicyFor(kRateHz, 1536).leadUs, 1536 * kMicrosPerSecond / kRateHz);
}

TEST(PacePolicy, WithNoDeviceTheClockIsWaitedForInBlocksOf32MsOrMore) {
  const PacePolicy policy = pacePolicyFor(kRateHz, kPeriod);
  const auto samplesFor = [](Micros us) { return us * kRateHz / kMicrosPerSecond; };
  struct Case {
    Micros aheadUs;
    Micros waitUs;
  };
  const Case cases[] = {
      {0, 0},
      {policy.leadUs, 0},
      {policy.leadUs + kClockBlockUs - 1000, 0},  // not yet a whole block beyond the lead
      {policy.leadUs + kClockBlockUs + 100, kClockBlockUs + 100},
      {policy.leadUs + 100'000, 100'000},  // a long delay made in one go: one wait
  };
  for (const Case& c : cases)
    EXPECT_NEAR(static_cast<double>(clockWaitUs(samplesFor(c.aheadUs), policy)), static_cast<double>(c.waitUs), 21)
        << c.aheadUs << " µs ahead";
}

// --- Silent model device -------------------------------------------------------

TEST(SilentAudioDevice, PlaysAtRealTimeFromWhenSamplesAreQueued) {
  SilentAudioDevice device(kRateHz);
  EXPECT_EQ(device.unplayedSamples(), 0);
  const std::vector<std::int16_t> block(4800);  // 100 ms
  device.queue(block);
  EXPECT_LE(device.unplayedSamples(), 4800);
  EXPECT_GT(device.unplayedSamples(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LE(device.unplayedSamples(), 4800 - 30 * kRateHz / 1000);

  // Once dry, it does not owe the time it sat idle: new samples start now.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(device.unplayedSamples(), 0);
  device.queue(std::span(block).first(480));
  EXPECT_GT(device.unplayedSamples(), 0);
  EXPECT_LE(device.unplayedSamples(), 480);
}

// --- Sample ring -----------------------------------------------------------------

TEST(SampleRing, TakesNoMoreThanItHoldsAndDropsWhatACutEnds) {
  SampleRing ring(8);
  const std::vector<std::int16_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(ring.write(ten), 8);  // the rest is dropped, not queued
  EXPECT_EQ(ring.queued(), 8);
  std::vector<std::int16_t> out(3);
  EXPECT_EQ(ring.read(out), 3);
  EXPECT_EQ(out, (std::vector<std::int16_t>{1, 2, 3}));
  EXPECT_EQ(ring.write(std::span(ten).subspan(8)), 2);  // 9 and 10, where 1 to 3 were

  // A cut at stream position 8: what came before it is dropped, what came after stays.
  ring.dropUntil(8);
  EXPECT_EQ(ring.queued(), 2);
  std::vector<std::int16_t> rest(4);
  EXPECT_EQ(ring.read(rest), 2);
  EXPECT_EQ(std::vector<std::int16_t>(rest.begin(), rest.begin() + 2), (std::vector<std::int16_t>{9, 10}));
  ring.dropUntil(100);  // past what was written: nothing to drop, nothing breaks
  EXPECT_EQ(ring.write(ten), 8);
}

// --- The whole output ----------------------------------------------------------

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

constexpr Micros kToneUs = 300'000;
constexpr Micros kStepUs = 100;  // a key test's worth of virtual time per call, as effects poll

const std::uint16_t kToneDivisor = *pitDivisorFor(1500);

// An effect's worth of speaker use: the tone, then silence, then a wait for a key.
void playTone(AudioOutput& output) {
  output.speakerChanged(0, kToneDivisor);
  for (Micros t = kStepUs; t <= kToneUs; t += kStepUs) output.pace(t);
  output.speakerChanged(kToneUs, std::nullopt);
  output.pace(kToneUs + 25);
  output.idle(kToneUs + 25);
}

// The device plays exact silence whenever its queue is empty; without it, what
// is left is the stream that was queued.
std::vector<std::int16_t> withoutZeros(const std::vector<std::int16_t>& samples) {
  std::vector<std::int16_t> kept;
  for (std::int16_t s : samples)
    if (s != 0) kept.push_back(s);
  return kept;
}

// Counts swings between the square's halves (with hysteresis, so the ringing of
// the final drop to silence does not count) over the span they cover.
double squareToneHz(const std::vector<std::int16_t>& samples) {
  constexpr int kThreshold = 4096;
  int state = 0;
  std::int64_t swings = 0, first = -1, last = -1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const int now = samples[i] > kThreshold ? 1 : samples[i] < -kThreshold ? -1 : state;
    if (state != 0 && now != state) {
      ++swings;
      if (first < 0) first = static_cast<std::int64_t>(i);
      last = static_cast<std::int64_t>(i);
    }
    state = now;
  }
  if (swings < 2) return 0.0;
  return static_cast<double>(swings - 1) / 2.0 / (static_cast<double>(last - first) / kRateHz);
}

TEST(AudioOutput, DiskDriverGetsTheWholeToneThenSilence) {
  const test::TempDir dir("audio_output_test");
  const std::string path = (dir / "audio.raw").string();
  std::vector<std::int16_t> written;
  {
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", path);
    ScopedEnv flatOut("SDL_DISKAUDIODELAY", "0");
    EventLoop loop;
    std::unique_ptr<AudioOutput> output = AudioOutput::open(loop, VoiceSettings{SpeakerModel::Ideal, 100});
    playTone(*output);
    ASSERT_TRUE(output->state().sound) << output->state().reason;
    // Let the device take the tail before it closes.
    const Micros untilUs = monotonicNowUs() + 200 * kMicrosPerMilli;
    while (monotonicNowUs() < untilUs) loop.runOnce(untilUs);
  }
  written = test::readRawSamples(path);

  ASSERT_GT(written.size(), static_cast<std::size_t>(kRateHz * kToneUs / kMicrosPerSecond));
  const std::vector<std::int16_t> tone = withoutZeros(written);
  EXPECT_NEAR(squareToneHz(tone), pitToneHz(kToneDivisor), 3.0);

  // Nothing lost, doubled or reordered on the way: the same calls straight into a synth.
  SpeakerPipeline reference(kRateHz, VoiceSettings{SpeakerModel::Ideal, 100});
  std::vector<std::int16_t> expected;
  reference.setDivisor(0, kToneDivisor);
  reference.renderUntil(kToneUs, expected);
  reference.setDivisor(kToneUs, std::nullopt);
  reference.renderUntil(kToneUs + 25 + 2 * kMicrosPerMilli, expected);
  const std::vector<std::int16_t> wanted = withoutZeros(expected);
  EXPECT_EQ(tone.size(), wanted.size());
  const auto [toneAt, wantedAt] = std::mismatch(tone.begin(), tone.end(), wanted.begin(), wanted.end());
  EXPECT_TRUE(toneAt == tone.end() && wantedAt == wanted.end()) << "first difference at " << (toneAt - tone.begin());

  const std::size_t lastPeriod = std::min<std::size_t>(written.size(), kPeriod);
  for (std::size_t i = written.size() - lastPeriod; i < written.size(); ++i)
    ASSERT_EQ(written[i], 0) << "sample " << i << " of " << written.size();
}

TEST(AudioOutput, WithoutADeviceKeepsThePaceInSilence) {
  ScopedEnv driver("SDL_AUDIODRIVER", "nonexistent-driver");
  EventLoop loop;
  std::unique_ptr<AudioOutput> output = AudioOutput::open(loop, VoiceSettings{SpeakerModel::Ideal, 100});
  // SDL's open is made on a thread of its own: the failure shows in the loop soon after.
  for (int i = 0; i < 1000 && output->state().sound; ++i) loop.runOnce(monotonicNowUs() + 2 * kMicrosPerMilli);
  EXPECT_FALSE(output->state().sound);
  EXPECT_FALSE(output->state().reason.empty());

  const auto start = std::chrono::steady_clock::now();
  playTone(*output);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Never ahead of the clock by more than the lead and a clock block: a lower
  // bound on real time, which no slow machine can break.
  EXPECT_GE(elapsed, std::chrono::milliseconds(230));
}

}  // namespace
}  // namespace sfx
