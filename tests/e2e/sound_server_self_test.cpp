// The private sound servers of the test support (PulseAudio, and PipeWire
// through pipewire-pulse) against a plain player, so that a fault of theirs
// shows here and not as a strange failure of the live-sound suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pipewire_server.h"
#include "sound_server.h"
#include "temp_dir.h"

namespace sfx::test {
namespace {

using std::chrono::milliseconds;

constexpr int kToneAmplitude = 8000;

// Half a second of a 1 kHz tone, as raw mono samples at 48 kHz.
std::filesystem::path writeTone(const TempDir& dir) {
  const auto path = dir / "tone.raw";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 24000; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * i / 48.0)));
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return path;
}

int peak(const std::vector<std::int16_t>& x) {
  int p = 0;
  for (const std::int16_t v : x) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

// Plays the file to its end through the server's PulseAudio socket.
bool play(SoundServer& server, const std::filesystem::path& raw) {
  return server.tool({"pacat", "--raw", "--format=s16le", "--channels=1", "--rate=48000", raw.string()});
}

std::string kindName(const testing::TestParamInfo<SoundServerKind>& info) { return std::string(nameOf(info.param)); }

class SoundServers : public testing::TestWithParam<SoundServerKind> {
 protected:
  void SetUp() override {
    if (GetParam() == SoundServerKind::PipeWire) {
      if (const auto missing = PipeWireServer::missingPackages(); !missing.empty())
        GTEST_SKIP() << "PipeWire is not installed (no " << missing << "): scripts/install-deps pipewire adds it";
    } else if (toolPath("pulseaudio").empty()) {
      GTEST_SKIP() << "no PulseAudio (scripts/install-deps test)";
    }
    server = makeSoundServer(GetParam());
    if (auto why = server->start()) FAIL() << *why;
  }
  TempDir files{"speakerfx-tone"};
  std::unique_ptr<SoundServer> server;
};

INSTANTIATE_TEST_SUITE_P(Kinds, SoundServers, testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire),
                         kindName);

TEST_P(SoundServers, TheMonitorRecordsWhatIsPlayedAtTheServersOwnGain) {
  ASSERT_TRUE(play(*server, writeTone(files)));
  std::this_thread::sleep_for(milliseconds(200));  // the recorder's own latency
  EXPECT_NEAR(peak(server->recorded()), kToneAmplitude * server->monitorGain(), kToneAmplitude * 0.05);
}

TEST_P(SoundServers, TwoSideBySideEachHearOnlyWhatIsPlayedToIt) {
  const auto other = makeSoundServer(GetParam());
  ASSERT_FALSE(other->start());
  ASSERT_TRUE(play(*server, writeTone(files)));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_GT(peak(server->recorded()), kToneAmplitude / 2);
  EXPECT_LT(peak(other->recorded()), 100);
  EXPECT_GT(other->recordedSize(), 0u) << "the other recorder recorded nothing at all";
}

// Killed, it starts again at once (the old processes are gone, their sockets
// free) and records into a new file.
TEST_P(SoundServers, AKilledServerStartsAgainAtOnceAndRecordsAfresh) {
  ASSERT_TRUE(play(*server, writeTone(files)));
  server->kill();
  EXPECT_FALSE(server->tool({"pactl", "info"}));
  ASSERT_FALSE(server->start());
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_LT(peak(server->recorded()), 100) << "the new recording holds the old server's sound";
  ASSERT_TRUE(play(*server, writeTone(files)));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_GT(peak(server->recorded()), kToneAmplitude / 2);
}

}  // namespace
}  // namespace sfx::test
