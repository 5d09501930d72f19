// A sound output that never blocks (ALSA's null plugin, here behind its file
// plugin so what it was given can be weighed) takes samples at any speed. The
// program still plays at the clock's pace: Phone for two seconds hands on two
// seconds of sound, its tones whole, at the CPU cost of any device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "menu_model.h"
#include "pty_session.h"
#include "read_file.h"
#include "ring_windows.h"
#include "temp_dir.h"

namespace sfx::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds the process has used so far (user and system), from /proc.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  long long user = 0, system = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(NeverBlockingDevice, IsPlayedAtTheClocksPaceWithTheSoundWhole) {
  const test::TempDir dir("speakerfx-alsa-null");
  const std::string raw = (dir / "played.raw").string();
  std::ofstream(dir / ".asoundrc") << "pcm.!default { type file slave.pcm \"null\" file \"" << raw
                                   << "\" format \"raw\" }\n";
  SessionOptions o = menuOptions({"HOME=" + dir.path().string(), "SDL_AUDIODRIVER=alsa", "PULSE_SERVER",
                                  "XDG_RUNTIME_DIR=" + dir.path().string()});
  o.argv.insert(o.argv.end(), {"--speaker", "ideal"});
  PtySession session(o);
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  session.send(downs(kPhoneRow - model.highlighted));
  for (int r = model.highlighted + 1; r <= kPhoneRow; ++r) model.select(r);
  ASSERT_TRUE(menuShown(session, model));
  const double cpuBefore = cpuSeconds(session.pid());
  const auto start = Clock::now();
  session.send(kEnter);
  session.pump(milliseconds(2000));
  const double realSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds(session.pid()) - cpuBefore;
  session.send(" ");
  ASSERT_TRUE(menuShown(session, model));
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
  EXPECT_EQ(session.transcript().find("audio output"), std::string::npos) << session.transcript();

  // At the clock's pace: about two seconds of samples (16-bit), not thousands.
  const std::string bytes = test::readFile(raw);
  const double playedSeconds = static_cast<double>(bytes.size()) / 2.0 / 48000.0;
  EXPECT_GT(playedSeconds, 1.0);
  EXPECT_LT(playedSeconds, realSeconds + 1.0) << "the device was fed faster than real time";
  // Phone's two tones came through, not chopped into noise.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const auto [high, low] = ringWindows(samples);
  EXPECT_GE(high, 20) << "1500 Hz windows";
  EXPECT_GE(low, 5) << "600 Hz windows";
  // Far below the two cores such a device took when pacing followed it alone.
  EXPECT_LT(cpu / realSeconds, 0.5) << cpu << " s of CPU in " << realSeconds << " s";
}

}  // namespace
}  // namespace sfx::e2e
