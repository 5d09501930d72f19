// The line after exit fits 79 columns: a longer one goes on as lines of its
// own, indented under the message, broken after a clause where one is near.
#include "services/live/internal/message_lines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sfx {
namespace {

struct WrapCase {
  const char* name;
  std::string message;
  std::string lines;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class MessageLines : public testing::TestWithParam<WrapCase> {};

TEST_P(MessageLines, BreaksWhereTheLineWouldPassColumn79) {
  EXPECT_EQ(messageLines("speakerfx: ", GetParam().message), GetParam().lines);
}

std::string repeated(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

const std::string kLongPath = "/long/" + std::string(90, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLines,
    testing::Values(
        WrapCase{"Fits", "no audio output (Connection refused)", "speakerfx: no audio output (Connection refused)\n"},
        // 79 columns exactly is one line; one more wraps.
        WrapCase{"Exactly79", std::string(60, 'a') + " bbbbbbb", "speakerfx: " + std::string(60, 'a') + " bbbbbbb\n"},
        WrapCase{"Just80", std::string(60, 'a') + " bbbbbbbb",
                 "speakerfx: " + std::string(60, 'a') + "\n           bbbbbbbb\n"},
        WrapCase{"LostAndBackAfterTheComma",
                 "audio output lost at 2.6 s (the sound output was lost), back at 4.6 s; effects were silent",
                 "speakerfx: audio output lost at 2.6 s (the sound output was lost),\n"
                 "           back at 4.6 s; effects were silent\n"},
        WrapCase{"LongReasonOnThreeLines",
                 "no audio output (no sound server answered; ALSA: Couldn't open audio device: No such file or "
                 "directory); effects were silent",
                 "speakerfx: no audio output (no sound server answered;\n"
                 "           ALSA: Couldn't open audio device: No such file or directory);\n"
                 "           effects were silent\n"},
        // A clause end early in the line would leave it short: the last space instead.
        WrapCase{"EarlyCommaNotUsed", "a, " + std::string(60, 'b') + " " + std::string(10, 'c'),
                 "speakerfx: a, " + std::string(60, 'b') + "\n           " + std::string(10, 'c') + "\n"},
        WrapCase{"WordLongerThanALineStaysWhole", "cannot open " + kLongPath + " now",
                 "speakerfx: cannot open\n           " + kLongPath + "\n           now\n"},
        // Columns, not bytes: 60 two-byte letters and a word still fit.
        WrapCase{"Utf8CountsCharacters", repeated("\xc3\xa9", 60) + " bbbbbbb",
                 "speakerfx: " + repeated("\xc3\xa9", 60) + " bbbbbbb\n"}),
    [](const testing::TestParamInfo<WrapCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace sfx
