// Effects played from the menu of the real program: which keys stop them, what
// the menu does with the keys they leave, and what reaches the audio output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <sstream>

#include "../spectrum.h"
#include "pty_session.h"

namespace sfx::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr milliseconds kPatience{10000};  // only ever waited out when something is wrong
constexpr int kRateHz = 48000;

constexpr std::array<std::u32string_view, 10> kLabels = {
    U" Fried Egg   ", U" Low noise   ", U" White Noise ", U" Chopper     ", U" Zombies     ",
    U" Whoopie     ", U" Phone       ", U" Crash       ", U" Jungle      ", U" Exit        "};
constexpr int kFirstRow = 5, kLastRow = 14, kLabelCol = 34, kLabelWidth = 13;
constexpr int kBoxLeft = 33, kBoxTop = 4, kBoxRight = 47, kBoxBottom = 15;

constexpr std::string_view kUp = "\x1b[A", kDown = "\x1b[B", kEnter = "\r", kEsc = "\x1b";

// What the menu should show: the highlighted row, the rows highlighted before
// (redrawn in 0x07), and whether the box is drawn on the terminal.
struct MenuModel {
  int highlighted = kFirstRow;
  std::set<int> left;
  bool box = true;

  void select(int row) {
    if (row == highlighted) return;
    left.insert(highlighted);
    left.erase(row);
    highlighted = row;
  }
};

// The character and attribute (nothing: the terminal's own colours) of one cell.
std::pair<char32_t, std::optional<std::uint8_t>> expectedCell(const MenuModel& m, int row, int col) {
  if (row >= kFirstRow && row <= kLastRow && col >= kLabelCol && col < kLabelCol + kLabelWidth) {
    const char32_t ch = kLabels[static_cast<std::size_t>(row - kFirstRow)][static_cast<std::size_t>(col - kLabelCol)];
    if (row == m.highlighted) return {ch, 0x70};
    if (m.left.contains(row)) return {ch, 0x07};
    return {ch, std::nullopt};
  }
  if (!m.box) return {U' ', std::nullopt};
  const bool top = row == kBoxTop, bottom = row == kBoxBottom, l = col == kBoxLeft, r = col == kBoxRight;
  const bool inCols = col > kBoxLeft && col < kBoxRight, inRows = row > kBoxTop && row < kBoxBottom;
  if (top && l) return {U'┌', std::nullopt};
  if (top && r) return {U'┐', std::nullopt};
  if (bottom && l) return {U'└', std::nullopt};
  if (bottom && r) return {U'┘', std::nullopt};
  if ((top || bottom) && inCols) return {U'─', std::nullopt};
  if ((l || r) && inRows) return {U'│', std::nullopt};
  return {U' ', std::nullopt};
}

// The visible cells (the window may be smaller than 80x25) against the model.
std::vector<std::string> differences(const Screen& s, const MenuModel& m) {
  std::vector<std::string> out;
  for (int row = 0; row < std::min(s.rows(), 25); ++row) {
    for (int col = 0; col < std::min(s.cols(), 80); ++col) {
      const auto [ch, attr] = expectedCell(m, row, col);
      const Cell& cell = s.cell(row, col);
      const bool charOk = ch == U' ' ? cell.blank() : cell.chars == std::u32string(1, ch);
      const bool attrOk = attr ? pcAttribute(cell) == attr : showsDefaultColours(cell);
      if (charOk && attrOk) continue;
      std::ostringstream d;
      d << "row " << row << " col " << col << ": expected '" << toUtf8(std::u32string(1, ch)) << "' attr "
        << (attr ? std::to_string(*attr) : "default") << ", shows '" << toUtf8(cell.chars) << "' attr "
        << (pcAttribute(cell) ? std::to_string(*pcAttribute(cell)) : "default");
      out.push_back(d.str());
      if (out.size() >= 8) return out;
    }
  }
  return out;
}

bool showsMenu(const Screen& s, const MenuModel& m) { return s.altScreen && !s.cursorVisible && differences(s, m).empty(); }

testing::AssertionResult menuShown(PtySession& session, const MenuModel& m, milliseconds timeout = kPatience) {
  if (session.waitFor([&](const Screen& s) { return showsMenu(s, m); }, timeout)) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure();
  failure << "menu with row " << m.highlighted << " highlighted not shown"
          << (session.running() ? "" : " (the program has ended)") << '\n';
  for (const auto& d : differences(session.screen(), m)) failure << "  " << d << '\n';
  return failure << session.dump();
}

SessionOptions menuOptions(std::vector<std::string> env = {}) {
  SessionOptions options;
  options.argv = {SPEAKERFX_BIN};
  options.env = std::move(env);
  return options;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch file named for this process, removed when the test is done.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string& stem)
      : path(std::filesystem::temp_directory_path() / (stem + '-' + std::to_string(::getpid()))) {}
  ~TempFile() { std::filesystem::remove(path); }
};

// The disk driver's file: raw signed 16-bit mono samples.
std::vector<std::int16_t> samplesIn(const std::filesystem::path& path) {
  const std::string raw = readFile(path);
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

std::vector<std::string> diskAudio(const std::filesystem::path& file) {
  // No SDL_DISKAUDIODELAY: the driver takes samples at the pace of playing.
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string(), "SDL_DISKAUDIODELAY"};
}

std::string downs(int n) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += kDown;
  return keys;
}

// The bar moved down to row, shown; the model follows every row passed.
testing::AssertionResult moveTo(PtySession& session, MenuModel& model, int row) {
  session.send(downs(row - model.highlighted));
  for (int r = model.highlighted + 1; r <= row; ++r) model.select(r);
  return menuShown(session, model);
}

// Short stretches of sound in which one of the ring's two tones stands well
// above the other and above a frequency neither has: 8 ms windows, 1 ms apart.
struct RingWindows {
  int high = 0;  // 1500 Hz
  int low = 0;   // 600 Hz
};

RingWindows ringWindows(std::span<const std::int16_t> x) {
  constexpr std::size_t kWindow = kRateHz * 8 / 1000, kStep = kRateHz / 1000;
  constexpr double kPresent = 2500.0;  // a full-scale quarter square's fundamental is about 10400
  RingWindows found;
  for (std::size_t at = 0; at + kWindow <= x.size(); at += kStep) {
    const auto w = x.subspan(at, kWindow);
    if (sfx::test::rms(w) < 100.0) continue;
    const double high = sfx::test::toneAmplitude(w, 1500.0, kRateHz);
    const double low = sfx::test::toneAmplitude(w, 600.0, kRateHz);
    const double neither = sfx::test::toneAmplitude(w, 1050.0, kRateHz);
    if (high > kPresent && high > 4 * std::max(low, neither)) ++found.high;
    if (low > kPresent && low > 4 * std::max(high, neither)) ++found.low;
  }
  return found;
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

constexpr int kFriedEggRow = 5, kWhoopieRow = 10, kPhoneRow = 11, kCrashRow = 12;

// ---------------------------------------------------------------------------
// A looping effect takes the first code of the key that stops it.

struct LoopingCase {
  const char* name;
  int effectRow;
  std::string key;
  int rowAfter;  // where the bar then stands
};

class LoopingEffectStopped : public testing::TestWithParam<LoopingCase> {};

TEST_P(LoopingEffectStopped, ByAKeyItConsumesAndTheMenuStays) {
  const LoopingCase& c = GetParam();
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  ASSERT_TRUE(moveTo(session, model, c.effectRow));
  session.send(kEnter);
  session.pump(milliseconds(300));
  ASSERT_TRUE(session.running());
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
    [](const testing::TestParamInfo<LoopingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A one-shot effect is cut short by a key and leaves it to the menu.

struct OneShotCase {
  const char* name;
  int effectRow;
  std::string key;
  bool quits;
  int rowAfter;
};

class OneShotEffectCut : public testing::TestWithParam<OneShotCase> {};

TEST_P(OneShotEffectCut, AndTheMenuActsOnTheKey) {
  const OneShotCase& c = GetParam();
  PtySession session(menuOptions());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  ASSERT_TRUE(moveTo(session, model, c.effectRow));
  session.send(kEnter);
  session.pump(milliseconds(300));
  ASSERT_TRUE(session.running());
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
    [](const testing::TestParamInfo<OneShotCase>& info) { return std::string(info.param.name); });

TEST(OneShotEffect, EnterWhilePlayingPlaysItAgainFromTheStart) {
  TempFile audio("speakerfx-whoopie");
  PtySession session(menuOptions(diskAudio(audio.path)));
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
    x = samplesIn(audio.path);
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

TEST(LiveAudio, PhoneRingsInItsTwoTonesAndStopsAtTheKey) {
  TempFile audio("speakerfx-phone");
  {
    PtySession session(menuOptions(diskAudio(audio.path)));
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
  const std::vector<std::int16_t> x = samplesIn(audio.path);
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
  TempFile err("speakerfx-stderr");
  SessionOptions options;
  // Standard error to a file, the terminal stays on the others.
  options.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", SPEAKERFX_BIN, err.path.string()};
  options.env = {"SDL_AUDIODRIVER=nonexistent"};
  PtySession session(options);
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  ASSERT_TRUE(moveTo(session, model, kPhoneRow));
  session.send(kEnter);
  session.pump(milliseconds(1000));
  session.send(kEsc);
  session.pump(milliseconds(200));
  ASSERT_TRUE(session.running());
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0) << session.dump();
  const std::string text = readFile(err.path);
  constexpr std::string_view kStart = "speakerfx: no audio output (", kEnd = "); effects were silent\n";
  EXPECT_TRUE(text.starts_with(kStart) && text.ends_with(kEnd) && text.size() > kStart.size() + kEnd.size() &&
              std::count(text.begin(), text.end(), '\n') == 1)
      << "standard error: " << text;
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
