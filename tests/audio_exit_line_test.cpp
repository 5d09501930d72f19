// The line after exit about the sound: said only when something went wrong,
// telling when it was lost and whether it came back, and "effects were
// silent" only when one played unheard.
#include "services/live/internal/audio_exit_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace sfx {
namespace {

// One row of the table: the report handed to audioExitLine and the line it must return. An empty
// optional means no line at all, which is not the same as an empty string.
struct LineCase {
  const char* name;
  AudioReport report;
  std::optional<std::string> line;
};
// By its name: a test's name must not show the bytes of the report.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The base for runs that had sound; each case built on it sets only what went differently.
AudioReport fine() {
  AudioReport r;
  r.everHadSound = true;
  return r;
}

// Works on its own copy and returns it, so a case fits in one expression. The change is a plain
// function pointer, so the lambdas can't capture.
AudioReport with(AudioReport r, void (*change)(AudioReport&)) {
  change(r);
  return r;
}

class AudioExitLine : public testing::TestWithParam<LineCase> {};

TEST_P(AudioExitLine, SaysWhatHappened) { EXPECT_EQ(audioExitLine(GetParam().report), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Reports, AudioExitLine,
    testing::Values(
        LineCase{"SoundThroughout", fine(), std::nullopt},
        LineCase{"StillOpeningAndNothingPlayed", AudioReport{}, std::nullopt},
        LineCase{"NeverAnyAndNothingPlayed",
                 with(AudioReport{}, [](AudioReport& r) { r.failureReason = "Connection refused"; }),
                 "no audio output (Connection refused)"},
        LineCase{"NeverAnyWhileEffectsPlayed",
                 with(AudioReport{}, [](AudioReport& r) { r.failureReason = "Connection refused"; r.silentEffects = true; }),
                 "no audio output (Connection refused); effects were silent"},
        LineCase{"LostAndBack",
                 with(fine(), [](AudioReport& r) {
                   r.losses = 1;
                   // 12,340,000 microseconds is 12.34 s, told to one decimal as 12.3.
                   r.firstLossAtUs = 12'340'000;
                   r.firstLossReason = "the sound output was lost";
                   r.back = true;
                   r.backAtUs = 14'000'000;
                   // Sound coming back does not drop the ending about silent effects; the two are
                   // told independently.
                   r.silentEffects = true;
                 }),
                 "audio output lost at 12.3 s (the sound output was lost), back at 14.0 s; effects were silent"},
        LineCase{"LostTwiceNotBack",
                 with(fine(), [](AudioReport& r) {
                   // A second loss adds "2 times in all", while the time and reason told stay
                   // those of the first.
                   r.losses = 2;
                   r.firstLossAtUs = 2'000'000;
                   r.firstLossReason = "the sound output stopped taking samples";
                   // Told after "not back", apart from the first loss's own reason.
                   r.failureReason = "Connection refused";
                 }),
                 "audio output lost at 2.0 s (the sound output stopped taking samples), 2 times in all, not back "
                 "(Connection refused)"},
        LineCase{"LateStart",
                 with(fine(), [](AudioReport& r) {
                   // No loss is set here: a late start is worded as "until 3.5 s", with the
                   // start's own failure as the reason.
                   r.startFailure = "Connection refused";
                   r.firstSoundAtUs = 3'500'000;
                 }),
                 "no audio output until 3.5 s (Connection refused)"}),
    [](const testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace sfx
