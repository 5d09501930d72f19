/*
 * Checks how the web page's option list becomes settings. Each test passes literal arguments
 * through a small wrapper to parsePageOptions, then examines either the parsed value or the exact
 * error text. Asking for a render is what adds the capture part; without it only rate and voice
 * are looked at.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/web/page_options.h"

namespace sfx {
namespace {

// Takes a vector so that tests can write a braced list; the views point at string literals, which
// outlive the call.
Result<PageOptions> parse(std::vector<std::string_view> args) { return parsePageOptions(args); }

TEST(PageOptions, TheMenuWithTheControlsSettings) {
  auto o = parse({"--rate", "44100", "--speaker", "ideal", "--volume", "60"});
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o.value().sampleRateHz, 44100);
  EXPECT_EQ(o.value().voice.speaker, SpeakerModel::Ideal);
  EXPECT_EQ(o.value().voice.volumePercent, 60);
  EXPECT_FALSE(o.value().capture);
}

TEST(PageOptions, ACaptureWithItsClockAndKey) {
  auto o = parse({"--render", "phone", "--seed", "4321", "--key-at", "2.0000004"});
  ASSERT_TRUE(o.ok()) << o.error().message;
  ASSERT_TRUE(o.value().capture);
  EXPECT_EQ(o.value().capture->effect, "phone");
  EXPECT_EQ(o.value().capture->seed, 4321);
  // 2.0000004 s is 2,000,000.4 microseconds, which rounds to 2,000,000.
  EXPECT_EQ(o.value().capture->keyAtUs, 2'000'000);  // to the nearest microsecond
  // Without --key-at the key comes at 5 s.
  EXPECT_EQ(parse({"--render", "crash"}).value().capture->keyAtUs, 5'000'000);
}

// Numbers must match in full, so a trailing letter as in 48k or 2s is refused, and 65536 is one
// past the largest seed.
TEST(PageOptions, BadValuesSayWhich) {
  const struct {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{"--rate", "4000"}, "--rate: '4000' is not a sample rate the speaker can run at"},
      {{"--rate", "48k"}, "--rate: '48k' is not a sample rate the speaker can run at"},
      {{"--speaker", "loud"}, "--speaker: 'loud' is not a speaker (pc, ideal)"},
      {{"--volume", "101"}, "--volume: '101' is not a volume from 0 to 100"},
      {{"--seed", "65536"}, "--seed: '65536' is not a number from 0 to 65535"},
      {{"--key-at", "-1"}, "--key-at: '-1' is not a time in seconds"},
      {{"--key-at", "2s"}, "--key-at: '2s' is not a time in seconds"},
      {{"--volume"}, "'--volume' needs a value"},
      {{"--loud", "1"}, "'--loud' is not an option of the page"},
  };
  for (const auto& c : cases) {
    auto o = parse(c.args);
    ASSERT_FALSE(o.ok()) << c.message;
    EXPECT_EQ(o.error().message, c.message);
  }
}

}  // namespace
}  // namespace sfx
