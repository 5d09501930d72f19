// The live sound output over a device that misbehaves, in the program's event
// loop: opens that hang or fail, a device that stops taking samples, dies and
// comes back, one that takes at any speed, a sound system that appears late;
// and the rest between sounds. Time here is real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "fake_audio_device.h"
#include "services/audio/audio_output.h"
#include "services/events/event_loop.h"
#include "services/pc/timer.h"
#include "services/synth/speaker_pipeline.h"

namespace sfx {
namespace {

using namespace std::chrono_literals;
using test::FakeOpener;
using test::FakeSoundSystem;

constexpr int kRateHz = 48000;
constexpr Micros kStepUs = 100;  // a key test's worth of virtual time per call, as effects poll
const std::uint16_t kDivisor = *pitDivisorFor(1000);

// Faults are noticed quickly here so the tests stay short; the shape is the program's.
DeviceTimings quickTimings() {
  DeviceTimings t;
  t.stallUs = 60 * kMicrosPerMilli;
  t.notTakingUs = 30 * kMicrosPerMilli;
  t.startLimitUs = 500 * kMicrosPerMilli;
  t.hangUs = 200 * kMicrosPerMilli;
  t.retryUs = 200 * kMicrosPerMilli;
  t.closeIdleAfterUs = 50 * kMicrosPerMilli;
  t.exitWaitUs = 100 * kMicrosPerMilli;
  return t;
}

struct Rig {
  EventLoop loop;
  std::shared_ptr<FakeSoundSystem> system = std::make_shared<FakeSoundSystem>();
  std::unique_ptr<AudioOutput> output;
  int stateChanges = 0;
  explicit Rig(std::function<void(FakeSoundSystem&)> before = {}) {
    if (before) before(*system);
    std::vector<std::unique_ptr<AudioDeviceOpener>> openers;
    openers.push_back(std::make_unique<FakeOpener>(system));
    output = AudioOutput::openWith(loop, std::move(openers), quickTimings(), VoiceSettings{SpeakerModel::Ideal, 100});
    output->setStateChanged([this] { ++stateChanges; });
  }
  // Runs the loop (as the menu's wait does) until pred holds or the time is up.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3s) {
    const Micros endUs = monotonicNowUs() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    while (!pred() && monotonicNowUs() < endUs) loop.runOnce(std::min(endUs, monotonicNowUs() + 2 * kMicrosPerMilli));
    return pred();
  }
  bool sound() const { return output->state().sound; }
};

// Plays a tone from fromUs to toUs of virtual time as an effect does; at is
// called once virtual time passes each of its stamps. Returns the real time it took.
std::chrono::milliseconds playTone(AudioOutput& out, Micros fromUs, Micros toUs,
                                   std::vector<std::pair<Micros, std::function<void()>>> at = {}) {
  const auto start = std::chrono::steady_clock::now();
  out.speakerChanged(fromUs, kDivisor);
  std::size_t next = 0;
  for (Micros t = fromUs + kStepUs; t <= toUs; t += kStepUs) {
    out.pace(t);
    while (next < at.size() && at[next].first <= t) at[next++].second();
  }
  out.speakerChanged(toUs, std::nullopt);
  out.pace(toUs + 25);
  out.idle(toUs + 25);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

bool loud(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  return std::any_of(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::int16_t v) { return v != 0; });
}

// --- Nothing waits on the sound system -----------------------------------------

TEST(AudioFaults, AHungOpenLeavesEffectsAtTheirPaceInSilence) {
  Rig rig([](FakeSoundSystem& s) { s.openHangs = true; });
  const auto took = playTone(*rig.output, 0, 400'000);
  EXPECT_GE(took, 300ms);  // paced by the clock, not run flat out
  EXPECT_TRUE(rig.waitFor([&] { return !rig.sound(); }));
  EXPECT_EQ(rig.output->state().reason, "the sound server does not answer");
  EXPECT_TRUE(rig.output->report().silentEffects);
}

// The program hears of the sound's state when what it shows would change, and
// only then: not for the first sound of an open that went as it should, but
// when an open that hung (the title said so) brings sound at last.
TEST(AudioFaults, TheFirstSoundIsNewsOnlyWhenAHungOpenHadSaidThereWasNone) {
  const auto changesBySound = [](bool openHangs) {
    Rig rig([&](FakeSoundSystem& s) { s.openHangs = openHangs; });
    if (openHangs) {
      EXPECT_TRUE(rig.waitFor([&] { return !rig.sound(); }));
      EXPECT_EQ(rig.stateChanges, 1);
      rig.stateChanges = 0;
      rig.system->openHangs = false;
    }
    EXPECT_TRUE(rig.waitFor([&] { return rig.output->report().everHadSound; }));
    EXPECT_TRUE(rig.sound());
    return rig.stateChanges;
  };
  EXPECT_EQ(changesBySound(false), 0);
  EXPECT_EQ(changesBySound(true), 1);
}

// The first open is made even when the menu already waits: it is what tells
// whether there is sound at all.
TEST(AudioFaults, AMenuThatWaitsAtOnceStillLearnsThereIsNoSound) {
  Rig rig([](FakeSoundSystem& s) { s.openFails = true; });
  rig.output->idle(0);
  ASSERT_TRUE(rig.waitFor([&] { return !rig.sound(); }, 1s));
  EXPECT_EQ(rig.output->state().reason, "Connection refused");
}

// --- Reconnect -----------------------------------------------------------------

struct LossCase {
  const char* name;
  std::function<void(FakeSoundSystem&)> fault, repair;
  const char* reason;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }
class AudioLoss : public testing::TestWithParam<LossCase> {};

TEST_P(AudioLoss, SilenceAtTheClocksPaceThenSoundAgainWithNothingStale) {
  const LossCase& c = GetParam();
  Rig rig;
  Micros faultAtUs = 0, repairAtUs = 0;
  const auto took = playTone(*rig.output, 0, 1'500'000,
                             {{300'000, [&] { faultAtUs = monotonicNowUs(); c.fault(*rig.system); }},
                              {600'000, [&] {
                                 EXPECT_FALSE(rig.sound());
                                 EXPECT_EQ(rig.output->state().reason, c.reason);
                                 repairAtUs = monotonicNowUs();
                                 c.repair(*rig.system);
                               }}});
  EXPECT_GE(took, 1300ms);  // the outage is played through at the clock's pace
  EXPECT_TRUE(rig.waitFor([&] { return rig.sound(); }));

  const FakeSoundSystem& s = *rig.system;
  // Sound came back: tone again in the blocks taken after the repair.
  std::size_t firstAfter = 0;
  while (firstAfter < s.pulledAtUs.size() && s.pulledAtUs[firstAfter] < repairAtUs) ++firstAfter;
  ASSERT_LT(firstAfter, s.pullStarts.size());
  EXPECT_TRUE(loud(s.played, s.pullStarts[firstAfter], s.played.size())) << "no sound after the repair";
  // Nothing made before the fault plays after it: what is taken between the
  // fault and the repair is silence or the last lead's worth.
  std::size_t firstFault = 0;
  while (firstFault < s.pulledAtUs.size() && s.pulledAtUs[firstFault] < faultAtUs) ++firstFault;
  std::int64_t loudDuringOutage = 0;
  for (std::size_t i = firstFault; i < firstAfter; ++i)
    loudDuringOutage += loud(s.played, s.pullStarts[i], s.pullStarts[i] + kPeriodSamples) ? 1 : 0;
  EXPECT_LE(loudDuringOutage, 4) << "blocks of sound played while the device was out";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AudioLoss,
    testing::Values(
        LossCase{"StopsTakingSamples", [](FakeSoundSystem& s) { s.pulling = false; },
                 [](FakeSoundSystem& s) { s.pulling = true; }, "the sound output stopped taking samples"},
        LossCase{"Dies", [](FakeSoundSystem& s) { s.lost = true; s.openFails = true; },
                 [](FakeSoundSystem& s) { s.openFails = false; }, "Connection refused"},
        LossCase{"Hangs", [](FakeSoundSystem& s) { s.pulling = false; s.openHangs = true; },
                 [](FakeSoundSystem& s) { s.pulling = true; s.openHangs = false; },
                 "the sound output stopped taking samples"}),
    [](const testing::TestParamInfo<LossCase>& param) { return param.param.name; });

TEST(AudioFaults, ASoundSystemThatAppearsLaterIsPickedUpWhileTheMenuWaits) {
  Rig rig([](FakeSoundSystem& s) { s.openFails = true; });
  EXPECT_TRUE(rig.waitFor([&] { return !rig.sound(); }));
  EXPECT_EQ(rig.output->state().reason, "Connection refused");
  rig.output->idle(0);  // the menu waits; retrying goes on
  rig.system->openFails = false;
  EXPECT_TRUE(rig.waitFor([&] { return rig.sound(); }));
  playTone(*rig.output, 0, 200'000);
  const AudioReport report = rig.output->report();
  EXPECT_TRUE(report.everHadSound);
  EXPECT_EQ(report.startFailure, "Connection refused");
  EXPECT_EQ(report.losses, 0);
  EXPECT_FALSE(report.silentEffects);
}

TEST(AudioFaults, AnAbsentSoundSystemHandsOnToTheNextAtOnce) {
  EventLoop loop;
  auto absent = std::make_shared<FakeSoundSystem>();
  absent->absent = true;
  auto there = std::make_shared<FakeSoundSystem>();
  std::vector<std::unique_ptr<AudioDeviceOpener>> openers;
  openers.push_back(std::make_unique<FakeOpener>(absent));
  openers.push_back(std::make_unique<FakeOpener>(there));
  auto output = AudioOutput::openWith(loop, std::move(openers), quickTimings(), VoiceSettings{SpeakerModel::Ideal, 100});
  playTone(*output, 0, 100'000);
  EXPECT_EQ(there->opens, 1);
  EXPECT_TRUE(loud(there->played, 0, there->played.size()));
  EXPECT_FALSE(output->report().silentEffects);
}

TEST(AudioFaults, TheReportTellsWhenSoundWasLostAndThatItCameBack) {
  Rig rig;
  playTone(*rig.output, 0, 900'000,
           {{200'000, [&] { rig.system->lost = true; rig.system->openFails = true; }},
            {500'000, [&] { rig.system->openFails = false; }}});
  ASSERT_TRUE(rig.waitFor([&] { return rig.sound(); }));
  const AudioReport r = rig.output->report();
  EXPECT_EQ(r.losses, 1);
  EXPECT_EQ(r.firstLossReason, "the sound output was lost");
  EXPECT_TRUE(r.back);
  EXPECT_GT(r.backAtUs, r.firstLossAtUs);
  EXPECT_FALSE(r.silentEffects) << "the tone was heard in part";
  // A tone made while there is no device at all is silent.
  rig.system->lost = true;
  rig.system->openFails = true;
  ASSERT_TRUE(rig.waitFor([&] { return !rig.sound(); }));
  playTone(*rig.output, 0, 200'000);
  EXPECT_TRUE(rig.output->report().silentEffects);
}

// --- A device that never blocks ---------------------------------------------------

TEST(AudioFaults, ADeviceThatTakesAtAnySpeedIsHeldToTheClock) {
  Rig rig([](FakeSoundSystem& s) { s.flatOut = true; });
  const auto took = playTone(*rig.output, 0, 500'000);
  EXPECT_GE(took, 380ms);  // real-time pace, less the lead and a block or two
  EXPECT_TRUE(loud(rig.system->played, 0, rig.system->played.size()));
}

// --- Cuts and rests ----------------------------------------------------------------

TEST(AudioFaults, AKeysCutReachesTheDeviceAndNothingMadeBeforeItIsTakenAfter) {
  Rig rig;
  constexpr Micros kKeyUs = 250'000;
  rig.output->speakerChanged(0, kDivisor);
  for (Micros t = kStepUs; t <= kKeyUs; t += kStepUs) rig.output->pace(t);
  rig.output->speakerChanged(kKeyUs, std::nullopt);
  rig.output->idle(kKeyUs + 25);
  const std::size_t cutAt = rig.system->played.size();
  rig.output->cut();
  EXPECT_EQ(rig.system->cuts, 1);
  rig.waitFor([&] { return false; }, 100ms);
  ASSERT_GT(cutAt, 1000u) << "no tone before the key";
  EXPECT_FALSE(loud(rig.system->played, cutAt, rig.system->played.size())) << "the lead played out after the key";
}

// A device that takes one period at a time, or four at once (the program then
// keeps a longer lead ready); rested only, or closed while the menu waits.
struct BlockCase {
  int periods;
  bool closeToRest;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.periods << " periods, " << (c.closeToRest ? "closed" : "rested"); }
class AudioBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(AudioBlocks, TheDeviceRestsWhenTheMenuWaitsAndWakesWithTheOnsetWhole) {
  const BlockCase c = GetParam();
  Rig rig([&](FakeSoundSystem& s) {
    s.blockPeriods = c.periods;
    s.closeToRest = c.closeToRest;
  });
  const auto rested = [&] {
    return c.closeToRest ? rig.system->openDevices == 0 : rig.system->rests > 0 && !rig.system->playing;
  };
  ASSERT_TRUE(rig.waitFor([&] { return rig.system->opens > 0; }));
  rig.output->idle(0);
  ASSERT_TRUE(rig.waitFor(rested)) << "never rested";
  rig.output->cut();  // keys typed ahead in the menu: nothing of what comes next is cut
  const std::size_t before = rig.system->played.size();

  // Rings of 25 ms with 25 ms pauses, as a phone's.
  constexpr Micros kRingUs = 25'000, kStartUs = 10'000;  // after the idle's promise of quiet
  for (Micros t = 0; t < 6 * kRingUs; t += kStepUs) {
    if (t % (2 * kRingUs) == 0) rig.output->speakerChanged(kStartUs + t, kDivisor);
    if (t % (2 * kRingUs) == kRingUs) rig.output->speakerChanged(kStartUs + t, std::nullopt);
    rig.output->pace(kStartUs + t);
  }
  rig.output->speakerChanged(kStartUs + 6 * kRingUs, std::nullopt);
  rig.system->rests = 0;
  rig.output->idle(kStartUs + 6 * kRingUs);
  ASSERT_TRUE(rig.waitFor(rested)) << "never rested";

  const FakeSoundSystem& s = *rig.system;
  const std::vector<std::int16_t> heard(s.played.begin() + static_cast<std::ptrdiff_t>(before), s.played.end());
  // The same calls straight into a synth, with no sample lost before or inside any ring.
  SpeakerPipeline reference(kRateHz, VoiceSettings{SpeakerModel::Ideal, 100});
  std::vector<std::int16_t> expected;
  for (int ring = 0; ring < 3; ++ring) {
    reference.setDivisor(kStartUs + 2 * ring * kRingUs, kDivisor);
    reference.setDivisor(kStartUs + (2 * ring + 1) * kRingUs, std::nullopt);
  }
  reference.finish(kStartUs + 6 * kRingUs, expected);
  const auto firstLoud = std::find_if(heard.begin(), heard.end(), [](std::int16_t v) { return v != 0; });
  ASSERT_NE(firstLoud, heard.end());
  const auto refLoud = std::find_if(expected.begin(), expected.end(), [](std::int16_t v) { return v != 0; });
  const auto lastRefLoud = std::find_if(expected.rbegin(), expected.rend(), [](std::int16_t v) { return v != 0; }).base();
  const std::vector<std::int16_t> want(refLoud, lastRefLoud);
  ASSERT_GE(heard.end() - firstLoud, static_cast<std::ptrdiff_t>(want.size()));
  const auto [wantAt, heardAt] = std::mismatch(want.begin(), want.end(), firstLoud);
  EXPECT_EQ(wantAt, want.end()) << "the rings came out cut or shifted at sample " << (wantAt - want.begin()) << " of "
                                << want.size();
}

INSTANTIATE_TEST_SUITE_P(Devices, AudioBlocks,
                         testing::Values(BlockCase{1, false}, BlockCase{4, false}, BlockCase{1, true}, BlockCase{4, true}),
                         [](const testing::TestParamInfo<BlockCase>& p) {
                           return std::to_string(p.param.periods) + "PeriodsAtOnce" + (p.param.closeToRest ? "Closed" : "Rested");
                         });

}  // namespace
}  // namespace sfx
