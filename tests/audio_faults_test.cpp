// The live sound output over a device that misbehaves: opens and closes that
// hang, a device that stops taking samples, dies and comes back, a sound system
// that appears late; and the rest between sounds. Time here is real time.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "fake_audio_device.h"
#include "services/audio/audio_output.h"
#include "services/audio/internal/device_keeper.h"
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
KeeperTimings quickTimings() {
  KeeperTimings t;
  t.tickUs = 10 * kMicrosPerMilli;
  t.stallUs = 60 * kMicrosPerMilli;
  t.notTakingUs = 30 * kMicrosPerMilli;
  t.startLimitUs = 500 * kMicrosPerMilli;
  t.hangUs = 200 * kMicrosPerMilli;
  t.retryUs = 200 * kMicrosPerMilli;
  t.restAfterUs = 50 * kMicrosPerMilli;
  t.exitWaitUs = 100 * kMicrosPerMilli;
  return t;
}

struct Rig {
  std::shared_ptr<FakeSoundSystem> system = std::make_shared<FakeSoundSystem>();
  std::unique_ptr<AudioOutput> output;
  explicit Rig(std::function<void(FakeSoundSystem&)> before = {}) {
    if (before) before(*system);
    output = AudioOutput::openWith(std::make_unique<FakeOpener>(system), quickTimings(), VoiceSettings{SpeakerModel::Ideal, 100});
  }
  ~Rig() {
    // Whatever hangs is let go, so no thread is left waiting on a test that has ended.
    system->set([](FakeSoundSystem& s) { s.openHangs = s.closeHangs = false; });
  }
  bool waitFor(std::function<bool(const AudioOutput&)> pred, std::chrono::milliseconds timeout = 3s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(*output)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return pred(*output);
  }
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

// The destructor returns even with the sound system hung (it runs here on a thread of its own).
bool endsWithin(std::unique_ptr<AudioOutput>& output, std::chrono::milliseconds timeout) {
  auto done = std::async(std::launch::async, [&] { output.reset(); });
  return done.wait_for(timeout) == std::future_status::ready;
}

// --- Nothing waits on the sound system -----------------------------------------

TEST(AudioFaults, AHungOpenLeavesEffectsAtTheirPaceInSilenceAndTheEndDoesNotWait) {
  Rig rig([](FakeSoundSystem& s) { s.openHangs = true; });
  const auto took = playTone(*rig.output, 0, 400'000);
  EXPECT_GE(took, 360ms);  // paced, not run flat out
  EXPECT_LE(took, 2000ms); // and not held up by the open
  EXPECT_TRUE(rig.waitFor([](const AudioOutput& o) { return !o.state().sound; }));
  EXPECT_EQ(rig.output->state().reason, "the sound server does not answer");
  EXPECT_TRUE(rig.output->report().silentEffects);
  EXPECT_TRUE(endsWithin(rig.output, 2s));
}

TEST(AudioFaults, AHungCloseOfALostDeviceIsLeftBehind) {
  Rig rig([](FakeSoundSystem& s) { s.closeHangs = true; });
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return !s.pulledAtUs.empty(); }, 2s));
  const auto took = playTone(*rig.output, 0, 500'000,
                             {{100'000, [&] { rig.system->set([](FakeSoundSystem& s) { s.lost = true; }); }}});
  EXPECT_GE(took, 440ms);
  EXPECT_LE(took, 2000ms);
  EXPECT_FALSE(rig.output->state().sound);
  EXPECT_TRUE(endsWithin(rig.output, 2s));
}

// The program is woken when what it shows would change, and only then: not for
// the first sound of an open that went as it should, but when an open that hung
// (the title said so) brings sound at last.
TEST(AudioFaults, TheFirstSoundWakesTheProgramOnlyWhenAHungOpenHadSaidThereWasNone) {
  const auto wokenBySound = [](bool openHangs) {
    Rig rig([&](FakeSoundSystem& s) { s.openHangs = openHangs; });
    if (openHangs) {
      EXPECT_TRUE(rig.waitFor([](const AudioOutput& o) { return !o.state().sound; }));
      rig.output->stateSeen();
      rig.system->set([](FakeSoundSystem& s) { s.openHangs = false; });
    }
    EXPECT_TRUE(rig.waitFor([](const AudioOutput& o) { return o.report().everHadSound; }));
    EXPECT_TRUE(rig.output->state().sound);
    pollfd fd{rig.output->wakeFd(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  };
  EXPECT_FALSE(wokenBySound(false));
  EXPECT_TRUE(wokenBySound(true));
}

// The first open is made even when the menu already waits by the time the
// device's thread starts: it is what tells whether there is sound at all.
TEST(AudioFaults, AMenuThatWaitsAtOnceStillLearnsThereIsNoSound) {
  for (int round = 0; round < 30; ++round) {
    Rig rig([](FakeSoundSystem& s) { s.openFails = true; });
    rig.output->idle(0);
    ASSERT_TRUE(rig.waitFor([](const AudioOutput& o) { return !o.state().sound; }, 1s)) << "round " << round;
    EXPECT_EQ(rig.output->state().reason, "Connection refused");
  }
}

// --- Reconnect -----------------------------------------------------------------

struct LossCase {
  const char* name;
  std::function<void(FakeSoundSystem&)> fault, repair;
  const char* reason;
};

class AudioLoss : public testing::TestWithParam<LossCase> {};

TEST_P(AudioLoss, SilenceAtTheClocksPaceThenSoundAgainWithNothingStale) {
  const LossCase& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return !s.pulledAtUs.empty(); }, 2s));
  Micros faultAtUs = 0, repairAtUs = 0;
  const auto took = playTone(*rig.output, 0, 1'500'000,
                             {{300'000, [&] { faultAtUs = monotonicNowUs(); rig.system->set(c.fault); }},
                              {600'000, [&] {
                                 EXPECT_FALSE(rig.output->state().sound);
                                 EXPECT_EQ(rig.output->state().reason, c.reason);
                                 repairAtUs = monotonicNowUs();
                                 rig.system->set(c.repair);
                               }}});
  EXPECT_GE(took, 1400ms);
  EXPECT_LE(took, 1800ms);  // a stall costs at most its detection, never the outage
  EXPECT_TRUE(rig.waitFor([](const AudioOutput& o) { return o.state().sound; }));

  std::lock_guard lock(rig.system->mutex);
  const FakeSoundSystem& s = *rig.system;
  // Sound came back: tone again in the periods pulled after the repair.
  std::size_t firstAfter = 0;
  while (firstAfter < s.pulledAtUs.size() && s.pulledAtUs[firstAfter] < repairAtUs) ++firstAfter;
  ASSERT_LT(firstAfter, s.pullStarts.size());
  const auto loud = [&](std::size_t from, std::size_t to) {
    return std::any_of(s.played.begin() + static_cast<std::ptrdiff_t>(from),
                       s.played.begin() + static_cast<std::ptrdiff_t>(to), [](std::int16_t v) { return v != 0; });
  };
  EXPECT_TRUE(loud(s.pullStarts[firstAfter], s.played.size())) << "no sound after the repair";
  // Nothing queued before the fault plays after it: the first period pulled once the
  // device takes samples again is silence or fresh sound, and everything pulled
  // between the fault and the repair is silence or the last lead's worth.
  std::size_t firstFault = 0;
  while (firstFault < s.pulledAtUs.size() && s.pulledAtUs[firstFault] < faultAtUs) ++firstFault;
  std::int64_t loudDuringOutage = 0;
  for (std::size_t i = firstFault; i < firstAfter; ++i)
    loudDuringOutage += loud(s.pullStarts[i], s.pullStarts[i] + 512) ? 1 : 0;
  EXPECT_LE(loudDuringOutage, 3) << "periods of sound played while the device was out";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AudioLoss,
    testing::Values(
        LossCase{"StopsTakingSamples", [](FakeSoundSystem& s) { s.pulling = false; },
                 [](FakeSoundSystem& s) { s.pulling = true; }, "the sound output stopped taking samples"},
        LossCase{"Dies", [](FakeSoundSystem& s) { s.lost = true; s.openFails = true; },
                 [](FakeSoundSystem& s) { s.openFails = false; }, "Connection refused"},
        LossCase{"Hangs", [](FakeSoundSystem& s) { s.pulling = false; s.openHangs = true; s.closeHangs = true; },
                 [](FakeSoundSystem& s) { s.pulling = true; s.openHangs = false; s.closeHangs = false; },
                 "the sound output stopped taking samples"}),
    [](const testing::TestParamInfo<LossCase>& param) { return param.param.name; });

TEST(AudioFaults, ASoundSystemThatAppearsLaterIsPickedUp) {
  Rig rig([](FakeSoundSystem& s) { s.openFails = true; });
  EXPECT_TRUE(rig.waitFor([](const AudioOutput& o) { return !o.state().sound; }));
  EXPECT_EQ(rig.output->state().reason, "Connection refused");
  rig.output->idle(0);  // the menu waits; retrying goes on
  rig.system->set([](FakeSoundSystem& s) { s.openFails = false; });
  EXPECT_TRUE(rig.waitFor([](const AudioOutput& o) { return o.state().sound; }));
  playTone(*rig.output, 0, 200'000);
  const AudioReport report = rig.output->report();
  EXPECT_TRUE(report.everHadSound);
  EXPECT_EQ(report.startFailure, "Connection refused");
  EXPECT_EQ(report.losses, 0);
  EXPECT_FALSE(report.silentEffects);
}

TEST(AudioFaults, TheReportTellsWhenSoundWasLostAndThatItCameBack) {
  Rig rig;
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return !s.pulledAtUs.empty(); }, 2s));
  playTone(*rig.output, 0, 900'000,
           {{200'000, [&] { rig.system->set([](FakeSoundSystem& s) { s.lost = true; s.openFails = true; }); }},
            {500'000, [&] { rig.system->set([](FakeSoundSystem& s) { s.openFails = false; }); }}});
  ASSERT_TRUE(rig.waitFor([](const AudioOutput& o) { return o.state().sound; }));
  const AudioReport r = rig.output->report();
  EXPECT_EQ(r.losses, 1);
  EXPECT_EQ(r.firstLossReason, "the sound output was lost");
  EXPECT_TRUE(r.back);
  EXPECT_GT(r.backAtUs, r.firstLossAtUs);
  EXPECT_TRUE(r.silentEffects);
}

// --- Bounded queue ---------------------------------------------------------------

TEST(AudioFaults, WhateverTheDeviceDoesNoSleepIsLongerThanTheLeadAndAPeriod) {
  Rig rig;
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return !s.pulledAtUs.empty(); }, 2s));
  Micros longestUs = 0;
  rig.output->setSleeper([&](Micros us, int) {
    longestUs = std::max(longestUs, us);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  });
  playTone(*rig.output, 0, 600'000,
           {{100'000, [&] { rig.system->set([](FakeSoundSystem& s) { s.pulling = false; }); }},
            {400'000, [&] { rig.system->set([](FakeSoundSystem& s) { s.pulling = true; }); }}});
  // A key is seen at the latest when a sleep ends.
  EXPECT_LE(longestUs, 20'000 + 10'667);
}

// --- Rest when idle ----------------------------------------------------------------

// A key's cut: what is queued fades out within a millisecond, unless the device
// has faded out what it handed on already; then it is dropped unheard, with no
// second fade after the first.
struct CutCase {
  const char* name;
  bool deviceFades;
};
class AudioCut : public testing::TestWithParam<CutCase> {};

TEST_P(AudioCut, WhatIsQueuedFadesOnceAndThenIsSilent) {
  Rig rig([](FakeSoundSystem& s) { s.fadesHandedOn = GetParam().deviceFades; });
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return !s.pulledAtUs.empty(); }, 2s));
  // A tone, then a key as the menu takes it: the speaker off, the output idle, the queue cut.
  constexpr Micros kKeyUs = 250'000;
  rig.output->speakerChanged(0, kDivisor);
  for (Micros t = kStepUs; t <= kKeyUs; t += kStepUs) rig.output->pace(t);
  rig.output->speakerChanged(kKeyUs, std::nullopt);
  rig.output->idle(kKeyUs + 25);
  std::size_t cutAt = 0;
  {
    std::lock_guard lock(rig.system->mutex);
    cutAt = rig.system->played.size();
  }
  rig.output->cut();
  const auto pullsAfterKey = [&](const FakeSoundSystem& s) {
    return std::count_if(s.pullStarts.begin(), s.pullStarts.end(), [&](std::size_t p) { return p >= cutAt; });
  };
  ASSERT_TRUE(rig.system->waitUntil([&](FakeSoundSystem& s) { return pullsAfterKey(s) >= 4; }, 2s));

  std::lock_guard lock(rig.system->mutex);
  const FakeSoundSystem& s = *rig.system;
  EXPECT_EQ(s.fadesAsked, 1);
  ASSERT_GT(std::count_if(s.played.begin(), s.played.begin() + static_cast<std::ptrdiff_t>(cutAt),
                          [](std::int16_t v) { return v != 0; }),
            1000)
      << "no tone before the key";
  // The first pull after the key carries the cut; nothing sounds after its fade.
  const auto from = s.played.begin() + static_cast<std::ptrdiff_t>(*std::lower_bound(s.pullStarts.begin(), s.pullStarts.end(), cutAt));
  const auto lastLoud = std::find_if(s.played.rbegin(), std::make_reverse_iterator(from), [](std::int16_t v) { return v != 0; });
  const std::ptrdiff_t soundingAfterCut = lastLoud.base() - from;
  if (GetParam().deviceFades)
    EXPECT_EQ(soundingAfterCut, 0) << "faded a second time after the device's own fade";
  else
    EXPECT_LE(soundingAfterCut, 48) << "the fade lasted longer than a millisecond";
}

INSTANTIATE_TEST_SUITE_P(Keys, AudioCut,
                         testing::Values(CutCase{"HereWithAFade", false}, CutCase{"InTheDevice", true}),
                         [](const testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

// A device that takes one period at a time, or four at once (the program then
// keeps a longer lead ready).
class AudioBlocks : public testing::TestWithParam<int> {};

TEST_P(AudioBlocks, TheDeviceRestsWhenTheMenuWaitsAndWakesWithTheOnsetWhole) {
  Rig rig([](FakeSoundSystem& s) { s.blockPeriods = GetParam(); });
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return !s.pulledAtUs.empty(); }, 2s));
  rig.output->idle(0);
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return s.openDevices == 0; }, 2s)) << "never rested";
  rig.output->cut();  // keys typed ahead in the menu: nothing of what comes next is cut

  // Rings of 25 ms with 25 ms pauses, as a phone's.
  constexpr Micros kRingUs = 25'000, kStartUs = 10'000;  // after the idle's promise of quiet
  for (Micros t = 0; t < 6 * kRingUs; t += kStepUs) {
    if (t % (2 * kRingUs) == 0) rig.output->speakerChanged(kStartUs + t, kDivisor);
    if (t % (2 * kRingUs) == kRingUs) rig.output->speakerChanged(kStartUs + t, std::nullopt);
    rig.output->pace(kStartUs + t);
  }
  rig.output->speakerChanged(kStartUs + 6 * kRingUs, std::nullopt);
  rig.output->idle(kStartUs + 6 * kRingUs);
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return s.openDevices == 0; }, 2s)) << "never rested";

  std::lock_guard lock(rig.system->mutex);
  const FakeSoundSystem& s = *rig.system;
  ASSERT_EQ(s.opens, 2);
  const std::vector<std::int16_t> heard(s.played.begin() + static_cast<std::ptrdiff_t>(s.openedAt[1]), s.played.end());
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

// Pacing sleeps until the device takes its next block, not by a guess at when
// it will: each sleep is ended by a pull.
TEST_P(AudioBlocks, EachPacingSleepEndsWhenTheDeviceTakesABlock) {
  Rig rig([](FakeSoundSystem& s) { s.blockPeriods = GetParam(); });
  ASSERT_TRUE(rig.system->waitUntil([](FakeSoundSystem& s) { return !s.pulledAtUs.empty(); }, 2s));
  int sleeps = 0, endedByPull = 0;
  rig.output->setSleeper([&](Micros us, int wakeFd) {
    ASSERT_GE(wakeFd, 0);
    ++sleeps;
    pollfd fd{wakeFd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(us / 1000) + 1) > 0) ++endedByPull;
  });
  playTone(*rig.output, 0, 600'000);
  ASSERT_GT(sleeps, 10);
  EXPECT_GE(endedByPull, sleeps * 3 / 4) << sleeps << " sleeps";
}

INSTANTIATE_TEST_SUITE_P(Devices, AudioBlocks, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "PeriodsAtOnce"; });

}  // namespace
}  // namespace sfx
