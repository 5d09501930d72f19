// Effects played from the menu of the real program: which keys stop them, what
// the menu does with the keys they leave, and what reaches the audio output.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "menu_model.h"
#include "pty_session.h"
#include "read_file.h"
#include "ring_windows.h"
#include "temp_dir.h"
#include "wav_reader.h"
#include "wrapped_message.h"

namespace sfx::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The bar moved down to row, shown; the model follows every row passed.
testing::AssertionResult moveTo(PtySession& session, MenuModel& model, int row) {
  session.send(downs(row - model.highlighted));
  for (int r = model.highlighted + 1; r <= row; ++r) model.select(r);
  return menuShown(session, model);
}

// From the first menu, the bar moved to the effect's row and Enter pressed;
// the effect under way.
testing::AssertionResult effectStarted(PtySession& session, MenuModel& model, int row) {
  if (auto shown = menuShown(session, model); !shown) return shown;
  if (auto moved = moveTo(session, model, row); !moved) return moved;
  session.send(kEnter);
  session.pump(milliseconds(300));
  if (!session.running()) return testing::AssertionFailure() << "the program ended as the effect started\n" << session.dump();
  return testing::AssertionSuccess();
}

std::size_t soundingSamples(std::span<const std::int16_t> x) {
  return static_cast<std::size_t>(std::count_if(x.begin(), x.end(), [](std::int16_t v) { return v != 0; }));
}

// The times the program's main thread gave up the processor of its own accord.
long voluntarySwitches(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// ---------------------------------------------------------------------------
// A looping effect takes the first code of the key that stops it.

struct LoopingCase {
  const char* name;
  int effectRow;
  std::string key;
  int rowAfter;  // where the bar then stands
};

void PrintTo(const LoopingCase& c, std::ostream* out) { *out << c.name; }

class LoopingEffectStopped : public testing::TestWithParam<LoopingCase> {};

TEST_P(LoopingEffectStopped, ByAKeyItConsumesAndTheMenuStays) {
  const LoopingCase& c = GetParam();
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(effectStarted(session, model, c.effectRow));
  session.send(c.key);
  model.select(c.rowAfter);
  EXPECT_TRUE(menuShown(session, model));
  session.pump(milliseconds(200));
  ASSERT_TRUE(session.running()) << "the key that stopped the effect also reached the menu";
  // A q now is read by the menu, not by an effect still playing.
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LoopingEffectStopped,
    testing::Values(
        // An arrow: the effect takes its 0, the menu moves on the scan code.
        LoopingCase{"FriedEggDownMovesToLowNoise", kFriedEggRow, std::string(kDown), 6},
        LoopingCase{"FriedEggUpWrapsToExit", kFriedEggRow, std::string(kUp), 14},
        LoopingCase{"FriedEggEsc", kFriedEggRow, std::string(kEsc), kFriedEggRow},
        LoopingCase{"FriedEggQ", kFriedEggRow, "q", kFriedEggRow},
        LoopingCase{"FriedEggEnter", kFriedEggRow, std::string(kEnter), kFriedEggRow},
        LoopingCase{"LowNoiseEsc", 6, std::string(kEsc), 6}, LoopingCase{"WhiteNoiseEsc", 7, std::string(kEsc), 7},
        LoopingCase{"ChopperEsc", 8, std::string(kEsc), 8}, LoopingCase{"ZombiesEsc", 9, std::string(kEsc), 9},
        LoopingCase{"PhoneEsc", kPhoneRow, std::string(kEsc), kPhoneRow},
        LoopingCase{"JungleSpace", 13, " ", 13}),
    [](const testing::TestParamInfo<LoopingCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// A one-shot effect is cut short by a key and leaves it to the menu.

struct OneShotCase {
  const char* name;
  int effectRow;
  std::string key;
  bool quits;
  int rowAfter;
};

void PrintTo(const OneShotCase& c, std::ostream* out) { *out << c.name; }

class OneShotEffectCut : public testing::TestWithParam<OneShotCase> {};

TEST_P(OneShotEffectCut, AndTheMenuActsOnTheKey) {
  const OneShotCase& c = GetParam();
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(effectStarted(session, model, c.effectRow));
  session.send(c.key);
  if (c.quits) {
    // Crash plays about 4.5 s and Whoopie 2.6 s: ending within 2 s of the key
    // means the key cut the effect short, not that it played out.
    EXPECT_EQ(session.waitExit(milliseconds(2000)), 0) << session.dump();
    return;
  }
  model.select(c.rowAfter);
  EXPECT_TRUE(menuShown(session, model, milliseconds(2000)));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OneShotEffectCut,
    testing::Values(OneShotCase{"CrashQQuits", kCrashRow, "q", true, 0},
                    OneShotCase{"WhoopieEscQuits", kWhoopieRow, std::string(kEsc), true, 0},
                    OneShotCase{"CrashDownMovesToJungle", kCrashRow, std::string(kDown), false, 13},
                    OneShotCase{"WhoopieUpMovesToZombies", kWhoopieRow, std::string(kUp), false, 9}),
    [](const testing::TestParamInfo<OneShotCase>& row) { return std::string(row.param.name); });

TEST(OneShotEffect, EnterWhilePlayingPlaysItAgainFromTheStart) {
  const TempDir dir("speakerfx-whoopie");
  const auto audio = dir / "audio.raw";
  PtySession session(menuOptions(diskAudio(audio)));
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  ASSERT_TRUE(moveTo(session, model, kWhoopieRow));
  session.send(kEnter);
  session.pump(milliseconds(1000));
  session.send(kEnter);  // cuts it short; the menu reads it and starts Whoopie again
  // Wait for the sound to end: the last 300 ms of the file silent, past the end
  // one Whoopie (about 2.6 s) would have had.
  const auto deadline = Clock::now() + kPatience;
  std::vector<std::int16_t> x;
  for (;;) {
    session.pump(milliseconds(100));
    x = readRawSamples(audio);
    const std::size_t tail = kRateHz * 3 / 10;
    const bool quiet = x.size() > tail && soundingSamples(std::span(x).last(tail)) == 0;
    if ((quiet && soundingSamples(x) > 0) || Clock::now() > deadline) break;
  }
  ASSERT_TRUE(session.running());
  // One Whoopie sounds about 2.6 s; 1 s of the first and a whole second one, 3.6 s.
  const double soundingS = static_cast<double>(soundingSamples(x)) / kRateHz;
  EXPECT_GT(soundingS, 3.1) << "sound for " << soundingS << " s";
  EXPECT_LT(soundingS, 4.5) << "sound for " << soundingS << " s";
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
}

// ---------------------------------------------------------------------------
// The live audio path, through SDL's disk driver.

// Phone for a second from the menu, Esc, then q: the session ends with 0.
void playPhoneForASecondThenQuit(PtySession& session) {
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  ASSERT_TRUE(moveTo(session, model, kPhoneRow));
  session.send(kEnter);
  session.pump(milliseconds(1000));
  session.send(kEsc);
  session.pump(milliseconds(400));
  ASSERT_TRUE(session.running());
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
}

TEST(LiveAudio, PhoneRingsInItsTwoTonesAndStopsAtTheKey) {
  const TempDir dir("speakerfx-phone");
  const auto audio = dir / "audio.raw";
  {
    // The band-limited square alone: its silences are exact, which the counts below rely on.
    SessionOptions options = menuOptions(diskAudio(audio));
    options.argv.insert(options.argv.end(), {"--speaker", "ideal"});
    PtySession session(options);
    playPhoneForASecondThenQuit(session);
    if (HasFatalFailure()) return;
  }
  const std::vector<std::int16_t> x = readRawSamples(audio);
  ASSERT_GT(x.size(), static_cast<std::size_t>(kRateHz)) << "less than a second of audio";
  // About 22 rings' iterations in that second: each 15 ms of 1500 Hz, then 10 ms of 600 Hz.
  const RingWindows ring = ringWindows(x);
  EXPECT_GE(ring.high, 40) << "1500 Hz windows";
  EXPECT_GE(ring.low, 10) << "600 Hz windows";
  const double soundingS = static_cast<double>(soundingSamples(x)) / kRateHz;
  EXPECT_GT(soundingS, 0.3);
  EXPECT_LT(soundingS, 1.0);  // 25 ms of every 45, for about 1 s
  // After the key the speaker is off: the last 100 ms are exact silence.
  EXPECT_EQ(soundingSamples(std::span(x).last(kRateHz / 10)), 0u);
}

// ---------------------------------------------------------------------------
// No audio device at all.

TEST(NoAudioDevice, EffectsPlaySilentlyAndOneLineSaysSoAfterExit) {
  const TempDir dir("speakerfx-stderr");
  const auto err = dir / "stderr";
  SessionOptions options;
  // Standard error to a file, the terminal stays on the others.
  options.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", SPEAKERFX_BIN, err.string()};
  options.env = {"SDL_AUDIODRIVER=nonexistent"};
  PtySession session(options);
  playPhoneForASecondThenQuit(session);
  if (HasFatalFailure()) return;
  const std::string lines = readFile(err), text = joinedMessageLines(lines);
  constexpr std::string_view kStart = "speakerfx: no audio output (", kEnd = "); effects were silent\n";
  EXPECT_TRUE(text.starts_with(kStart) && text.ends_with(kEnd) && text.size() > kStart.size() + kEnd.size() &&
              std::count(text.begin(), text.end(), '\n') == 1)
      << "standard error: " << lines;
  EXPECT_LE(widestLine(lines), 79u) << "standard error: " << lines;
}

// Without a device nothing can be heard, so the pace shows in how the program
// waits: an effect in play sleeps and wakes many times a second (voluntary
// context switches keep rising), the menu waiting for a key does not wake at
// all. Whoopie plays about 2.6 s; if it returned at once (no pacing) or paced
// by spinning, the switches would stop rising at once.
TEST(NoAudioDevice, EffectsKeepTheirRealTimePace) {
  PtySession session(menuOptions({"SDL_AUDIODRIVER=nonexistent"}));
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  ASSERT_TRUE(moveTo(session, model, kWhoopieRow));
  session.send(kEnter);
  const auto started = Clock::now();
  long before = voluntarySwitches(session.pid());
  std::optional<Clock::duration> stillAfter;
  while (Clock::now() - started < kPatience) {
    session.pump(milliseconds(200));
    const long now = voluntarySwitches(session.pid());
    if (now == before) {
      stillAfter = Clock::now() - started;
      break;
    }
    before = now;
  }
  ASSERT_TRUE(stillAfter.has_value()) << "Whoopie never ended";
  EXPECT_GT(*stillAfter, milliseconds(1200)) << "the effect was over after "
                                             << std::chrono::duration_cast<milliseconds>(*stillAfter).count()
                                             << " ms";
  session.send(kDown);
  model.select(kPhoneRow);
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
}

}  // namespace
}  // namespace sfx::e2e
