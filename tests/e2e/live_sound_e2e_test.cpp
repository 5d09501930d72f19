// The terminal program against a real PulseAudio: a private server on a null
// sink, started here in a temporary runtime folder and recorded from the sink's
// monitor. The server is killed and restarted, stopped, suspended, and started
// only after the program. Skipped, with the reason, where no server can start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "menu_model.h"
#include "pty_session.h"
#include "pulse_server.h"
#include "read_file.h"
#include "wrapped_message.h"

namespace sfx::e2e {
namespace {

namespace fs = std::filesystem;
constexpr int kWhiteNoiseRow = 7;

bool loud(std::span<const std::int16_t> x) {
  return std::count_if(x.begin(), x.end(), [](std::int16_t v) { return v > 1000 || v < -1000; }) > 100;
}

// Waits until the recording from sample from on holds sound.
bool soundRecordedWithin(PulseServer& server, std::size_t from, PtySession& session, milliseconds timeout) {
  const auto deadline = ServerClock::now() + timeout;
  while (ServerClock::now() < deadline) {
    session.pump(milliseconds(50));
    if (loud(server.recorded(from))) return true;
  }
  return false;
}

class LiveSound : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = server.start()) GTEST_SKIP() << "no PulseAudio to test against: " << *why;
  }
  SessionOptions options() const {
    SessionOptions o = menuOptions(server.clientEnv());
    o.env.push_back("SDL_AUDIODRIVER=pulseaudio");
    return o;
  }
  // White Noise from the first menu, under way.
  void startWhiteNoise(PtySession& session, MenuModel& model) {
    ASSERT_TRUE(menuShown(session, model));
    session.send(downs(kWhiteNoiseRow - model.highlighted));
    for (int r = model.highlighted + 1; r <= kWhiteNoiseRow; ++r) model.select(r);
    ASSERT_TRUE(menuShown(session, model));
    session.send(kEnter);
  }
  // Space ends the effect, q the program, which exits 0.
  void stopAndQuit(PtySession& session, MenuModel& model) {
    session.send(" ");
    ASSERT_TRUE(menuShown(session, model));
    session.send("q");
    EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
  }
  PulseServer server;
};

TEST_F(LiveSound, AKilledServerThatComesBackBringsTheSoundBackMidEffect) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound to begin with";
  session.pump(milliseconds(300));  // well under way, not just starting

  server.kill();
  session.pump(milliseconds(1000));
  ASSERT_TRUE(session.running());
  ASSERT_FALSE(server.start()) << "the server did not come back";
  EXPECT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound after the server came back";

  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
  const std::string said = joinedMessageLines(session.transcript());
  EXPECT_NE(said.find("audio output lost at"), std::string::npos) << session.transcript();
  EXPECT_NE(said.find(", back at"), std::string::npos) << session.transcript();
  EXPECT_NE(said.find("effects were silent"), std::string::npos);  // for the second without a server
}

TEST_F(LiveSound, TheOnlySinkUnloadedAndLoadedAgainBringsTheSoundBack) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound to begin with";
  ASSERT_TRUE(server.unloadSink());
  session.pump(milliseconds(1500));
  ASSERT_TRUE(session.running()) << "the program did not survive a server without a sink";
  ASSERT_TRUE(server.loadSink());
  server.record();
  EXPECT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound after the sink came back";
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
  EXPECT_NE(joinedMessageLines(session.transcript()).find(", back at"), std::string::npos) << session.transcript();
}

// With the server stopped, keys, q and signals still work at once.
struct StoppedCase {
  const char* name;
  bool byTerm;  // SIGTERM during the effect, or Space then q from the menu
};

class LiveSoundStopped : public LiveSound, public testing::WithParamInterface<StoppedCase> {};

TEST_P(LiveSoundStopped, KeysQAndSignalsStillWork) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000)));
  server.stall();
  session.pump(milliseconds(500));
  if (GetParam().byTerm) {
    session.signal(SIGTERM);
    const auto status = session.waitExit(milliseconds(1500));
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the program with the server stopped";
    EXPECT_EQ(*status, 128 + SIGTERM);
  } else {
    session.send(" ");
    ASSERT_TRUE(menuShown(session, model, milliseconds(1000))) << "the effect did not stop with the server stopped";
    session.send(downs(1));
    model.select(kWhiteNoiseRow + 1);
    ASSERT_TRUE(menuShown(session, model, milliseconds(1000))) << "the menu did not answer with the server stopped";
    session.send("q");
    const auto status = session.waitExit(milliseconds(1500));
    ASSERT_TRUE(status.has_value()) << "q did not end the program with the server stopped";
    EXPECT_EQ(*status, 0);
  }
  EXPECT_FALSE(session.modesNow().altScreen);
  EXPECT_TRUE(sameTermios(session.modesNow().tty, session.termiosAtStart())) << describe(session.modesNow().tty);
  server.resume();
}

INSTANTIATE_TEST_SUITE_P(Endings, LiveSoundStopped,
                         testing::Values(StoppedCase{"SpaceThenQ", false}, StoppedCase{"Sigterm", true}),
                         [](const testing::TestParamInfo<StoppedCase>& param) { return std::string(param.param.name); });

TEST_F(LiveSound, AServerStoppedBeforeTheProgramStartsHoldsNothingUp) {
  server.stall();
  PtySession session(options());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model, milliseconds(3000)));
  session.send(downs(2));
  model.select(kFirstRow + 1);
  model.select(kWhiteNoiseRow);
  ASSERT_TRUE(menuShown(session, model, milliseconds(1000))) << "the menu did not answer with the server stopped";
  session.send(kEnter);
  session.pump(milliseconds(500));
  session.send(" ");
  ASSERT_TRUE(menuShown(session, model, milliseconds(1000))) << "the effect did not stop with the server stopped";
  session.send("q");
  const auto status = session.waitExit(milliseconds(1500));
  ASSERT_TRUE(status.has_value()) << "q did not end the program with the server stopped";
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(session.modesNow().altScreen);
  EXPECT_NE(joinedMessageLines(session.transcript())
                .find("no audio output (the sound server does not answer); effects were silent"),
            std::string::npos)
      << session.transcript();
  server.resume();
}

TEST_F(LiveSound, ASuspendedSinkPlaysNothingStaleWhenItResumes) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000)));
  ASSERT_TRUE(server.tool({"pactl", "suspend-sink", "speakers", "1"}));
  session.pump(milliseconds(1000));
  session.send(" ");  // the effect ends while nothing is heard
  ASSERT_TRUE(menuShown(session, model, milliseconds(1000)));
  session.pump(milliseconds(300));
  const std::size_t resumedAt = server.recordedSize();
  ASSERT_TRUE(server.tool({"pactl", "suspend-sink", "speakers", "0"}));
  session.pump(milliseconds(1500));
  // The server itself may still hold the fragment it was playing when the sink
  // was suspended (191 samples were seen); what it plays after that is ours.
  constexpr std::size_t kServerFragmentSamples = 240;
  const auto recorded = server.recorded(resumedAt);
  const auto after = std::span(recorded).subspan(std::min(recorded.size(), kServerFragmentSamples));
  std::size_t firstLoud = 0, lastLoud = 0;
  while (firstLoud < after.size() && after[firstLoud] > -1000 && after[firstLoud] < 1000) ++firstLoud;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] > 1000 || after[i] < -1000) lastLoud = i;
  EXPECT_FALSE(loud(after)) << "stale sound played after the sink resumed, samples " << firstLoud << " to " << lastLoud
                            << " of " << after.size();
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
}

TEST_F(LiveSound, AServerThatStartsAfterTheProgramIsPickedUp) {
  server.kill();
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  session.pump(milliseconds(800));
  ASSERT_TRUE(session.running());
  ASSERT_FALSE(server.start());
  EXPECT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000))) << "no sound once the server was there";
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
  EXPECT_NE(session.transcript().find("no audio output until"), std::string::npos) << session.transcript();
}

TEST_F(LiveSound, WhileTheMenuWaitsTheStreamIsClosedSoTheSinkMaySuspend) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server, 0, session, milliseconds(3000)));
  session.send(" ");
  ASSERT_TRUE(menuShown(session, model));
  session.pump(milliseconds(600));
  // No stream of ours is left on the server: pactl lists no sink input.
  EXPECT_EQ(server.toolOutput({"pactl", "list", "short", "sink-inputs"}), "");
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
}

// Where the sound is loud, as [first, last] sample runs; a gap shorter than a
// millisecond (a tone's own zero crossings) does not end a run.
std::vector<std::pair<std::size_t, std::size_t>> loudRuns(std::span<const std::int16_t> x) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] > -300 && x[i] < 300) continue;
    if (runs.empty() || i - runs.back().second > 48)
      runs.emplace_back(i, i);
    else
      runs.back().second = i;
  }
  return runs;
}

// Phone's rings (25 ms of tone every 45 ms) keep their cadence from the very
// first, both when the stream opens afresh for them and when Phone starts again
// at once after a key, over what the server still holds: nothing of a ring is
// lost, doubled or moved.
TEST_F(LiveSound, PhoneKeepsItsCadenceFromTheFirstRingOnAFreshStreamAndAtOnceAfterAKey) {
  SessionOptions o = options();
  o.argv.insert(o.argv.end(), {"--speaker", "ideal"});
  PtySession session(o);
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  session.send(downs(kPhoneRow - model.highlighted));
  for (int r = model.highlighted + 1; r <= kPhoneRow; ++r) model.select(r);
  ASSERT_TRUE(menuShown(session, model));
  session.pump(milliseconds(400));  // the stream has closed to rest
  const std::size_t from = server.recordedSize();
  session.send(kEnter);
  ASSERT_TRUE(soundRecordedWithin(server, from, session, milliseconds(3000)));
  session.pump(milliseconds(400));
  session.send(" ");
  session.pump(milliseconds(20));
  session.send(kEnter);  // the stream is still open
  session.pump(milliseconds(500));
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));

  // Each ring begins 45 ms after the one before, but where Phone started again.
  const auto runs = loudRuns(server.recorded(from));
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> plays;
  for (const auto& run : runs) {
    const bool next = !plays.empty() && std::abs(static_cast<double>(run.first - plays.back().back().first) / 48.0 - 45.0) < 0.25;
    if (!next) plays.emplace_back();
    plays.back().push_back(run);
  }
  ASSERT_EQ(plays.size(), 2u) << runs.size() << " loud runs";
  for (const auto& play : plays) {
    EXPECT_GE(play.size(), 6u);
    // Every ring is whole but the last, which the key may have cut.
    for (std::size_t i = 0; i + 1 < play.size(); ++i)
      EXPECT_NEAR(static_cast<double>(play[i].second - play[i].first) / 48.0, 25.1, 0.3) << "ring " << i;
  }
}

}  // namespace
}  // namespace sfx::e2e
