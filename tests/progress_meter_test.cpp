// The progress bar: quiet for the first second, then one line redrawn in
// place a few times a second, wiped at the end.
#include "render/progress_meter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace sfx {
namespace {

TEST(ProgressMeter, ShowsOnlyAfterASecondAndWipesItsLine) {
  double now = 100.0;
  std::ostringstream out;
  {
    ProgressMeter meter(48000 * 100, 48000, out, [&now] { return now; });
    now += 0.9;
    meter.advance(48000 * 10);
    EXPECT_EQ(out.str(), "");  // a short render shows nothing
    now += 0.2;
    meter.advance(48000 * 10);
    EXPECT_EQ(out.str(), std::string(1, '\r').append(ProgressMeter::line(48000 * 20, 48000 * 100, 48000, 1.1)));  // not "\r" + string: GCC 12's false -Wrestrict
    now += 0.05;
    meter.advance(48000);
    EXPECT_EQ(out.str().find('\r', 1), std::string::npos);  // not redrawn yet
    now += 0.2;
    meter.advance(48000);
    EXPECT_NE(out.str().find('\r', 1), std::string::npos);
    out.str("");
  }
  const std::string wiped = out.str();
  ASSERT_GE(wiped.size(), 2u);
  EXPECT_EQ(wiped.front(), '\r');
  EXPECT_EQ(wiped.back(), '\r');
  EXPECT_EQ(wiped.find_first_not_of(" \r"), std::string::npos);
}

TEST(ProgressMeter, TheLineSaysPercentSecondsAndSpeedInSeventyNineColumns) {
  EXPECT_EQ(ProgressMeter::line(48000 * 30, 48000 * 120, 48000, 0.5),
            "[######..................]  25%  30.0 of 120.0 s  60x real time");
  EXPECT_EQ(ProgressMeter::line(0, 0, 48000, 0), "[########################] 100%  0.0 of 0.0 s");
  // The widest: a day at the slowest and fastest.
  EXPECT_LE(ProgressMeter::line(192000ull * 86399, 192000ull * 86400, 192000, 0.001).size(), 79u);
}

}  // namespace
}  // namespace sfx
