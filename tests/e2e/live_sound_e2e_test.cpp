// The terminal program against real sound servers: a private PulseAudio and a
// private PipeWire (through pipewire-pulse, and through SDL's pipewire driver
// where SDL has one), each on a null sink, started here in a temporary folder
// and recorded from the sink's monitor. The server is killed and restarted,
// stalled, its sink suspended or unloaded, and started only after the program.
// Skipped, with the reason, where a server is not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "menu_model.h"
#include "pipewire_server.h"
#include "pty_session.h"
#include "read_file.h"
#include "sdl_drivers.h"
#include "sound_server.h"
#include "temp_dir.h"
#include "wrapped_message.h"

namespace sfx::e2e {
namespace {

constexpr int kWhiteNoiseRow = 7;
constexpr double kSamplesPerMs = 48.0;

// Which server, and whether the program reaches it through its own PulseAudio
// stream or through SDL's driver for that server.
struct Backend {
  const char* name;
  SoundServerKind server;
  bool sdlDriver;
};
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

constexpr Backend kPulseAudio{"PulseAudio", SoundServerKind::PulseAudio, false};
constexpr Backend kPipeWire{"PipeWire", SoundServerKind::PipeWire, false};
constexpr Backend kPipeWireSdl{"PipeWireThroughSdl", SoundServerKind::PipeWire, true};

std::string backendName(const testing::TestParamInfo<Backend>& info) { return info.param.name; }

bool loudSample(std::int16_t v) { return v > 1000 || v < -1000; }

bool loud(std::span<const std::int16_t> x) { return std::count_if(x.begin(), x.end(), loudSample) > 100; }

// Waits until the recording from sample from on holds sound.
bool soundRecordedWithin(SoundServer& server, std::size_t from, PtySession& session, milliseconds timeout) {
  const auto deadline = ServerClock::now() + timeout;
  while (ServerClock::now() < deadline) {
    session.pump(milliseconds(50));
    if (loud(server.recorded(from))) return true;
  }
  return false;
}

double msSince(ServerClock::time_point origin) {
  return std::chrono::duration<double, std::milli>(ServerClock::now() - origin).count();
}

// When the sink played which sample, from the recording's growth looked at
// about every millisecond: the last sample of each piece the recorder wrote
// was played when the piece came, earlier ones a sample's duration apart
// before it. The recorder's own delay only makes a time later.
class Growth {
 public:
  void look(SoundServer& server, ServerClock::time_point origin) {
    points_.emplace_back(msSince(origin), server.recordedSize());
  }
  std::optional<double> playedAtMs(std::size_t sample) const {
    for (const auto& [ms, size] : points_)
      if (size > sample) return ms - static_cast<double>(size - 1 - sample) / kSamplesPerMs;
    return std::nullopt;
  }

 private:
  std::vector<std::pair<double, std::size_t>> points_;  // ms since the key, samples in the file
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string listed(const std::vector<double>& v) {
  std::string s;
  for (const double x : v) s += (s.empty() ? "" : ", ") + std::to_string(static_cast<int>(std::lround(x))) + " ms";
  return s;
}

class LiveSoundFixture {
 protected:
  // Starts the server for the backend, or skips where it is not installed.
  void startServer(const Backend& backend) {
    backend_ = backend;
    if (backend.server == SoundServerKind::PipeWire) {
      if (const auto missing = PipeWireServer::missingPackages(); !missing.empty())
        GTEST_SKIP() << "PipeWire is not installed (no " << missing
                     << "): scripts/install-deps pipewire adds it, as CI does; make test does not, since "
                        "pipewire-pulse would become every user's sound server";
      if (backend.sdlDriver && !sdlHasAudioDriver("pipewire")) GTEST_SKIP() << "this SDL has no pipewire driver";
    }
    server_ = makeSoundServer(backend.server);
    if (backend.server == SoundServerKind::PulseAudio && toolPath("pulseaudio").empty())
      GTEST_SKIP() << "no PulseAudio to test against (scripts/install-deps test)";
    // Installed but not starting is a fault of the test machine, not a reason to skip.
    if (auto why = server_->start()) FAIL() << *why;
  }
  SoundServer& server() { return *server_; }
  const Backend& backend() const { return backend_; }

  SessionOptions options() const {
    SessionOptions o = menuOptions(server_->clientEnv());
    if (backend_.sdlDriver)
      for (auto& e : server_->sdlDriverEnv()) o.env.push_back(e);
    else
      o.env.push_back("SDL_AUDIODRIVER=pulseaudio");  // the program's own stream
    return o;
  }
  void toRow(PtySession& session, MenuModel& model, int row) {
    ASSERT_TRUE(menuShown(session, model));
    session.send(downs(row - model.highlighted));
    for (int r = model.highlighted + 1; r <= row; ++r) model.select(r);
    ASSERT_TRUE(menuShown(session, model));
  }
  // White Noise from the first menu, under way.
  void startWhiteNoise(PtySession& session, MenuModel& model) {
    ASSERT_NO_FATAL_FAILURE(toRow(session, model, kWhiteNoiseRow));
    session.send(kEnter);
  }
  // Space ends the effect, q the program, which exits 0.
  void stopAndQuit(PtySession& session, MenuModel& model) {
    session.send(" ");
    ASSERT_TRUE(menuShown(session, model));
    session.send("q");
    EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
  }

  // White Noise plays; from the key to the last loud sample the sink played,
  // or nothing if the sound did not end for good.
  std::optional<double> keyToSilenceMs(PtySession& session, std::string_view key) {
    const std::size_t from = server_->recordedSize();
    session.send(kEnter);
    if (!soundRecordedWithin(*server_, from, session, milliseconds(2000))) return std::nullopt;
    jitter_ = jitter_ * 1103515245u + 12345u;
    session.pump(milliseconds(300 + static_cast<int>((jitter_ >> 16) % 200)));  // anywhere in a request
    const auto origin = ServerClock::now();
    Growth growth;
    session.send(key);
    while (msSince(origin) < 400) {
      session.pump(milliseconds(1));
      growth.look(*server_, origin);
    }
    const auto x = server_->recorded();
    std::size_t last = x.size();
    while (last > from && !loudSample(x[last - 1])) --last;
    if (last == from || x.size() - last < 48 * 200) return std::nullopt;  // no lasting silence
    return growth.playedAtMs(last);
  }

  // The menu waits on White Noise, which starts loud at once; from Enter to
  // the first loud sample the sink played, then Space.
  std::optional<double> enterToSoundMs(PtySession& session, MenuModel& model) {
    const std::size_t from = server_->recordedSize();
    const auto origin = ServerClock::now();
    Growth growth;
    session.send(kEnter);
    std::optional<std::size_t> first;
    while (!first && msSince(origin) < 1000) {
      session.pump(milliseconds(1));
      growth.look(*server_, origin);
      const auto x = server_->recorded(from);
      if (const auto it = std::find_if(x.begin(), x.end(), loudSample); it != x.end())
        first = from + static_cast<std::size_t>(it - x.begin());
    }
    // The file may have grown past the last look before the sample was found.
    while (first && !growth.playedAtMs(*first) && msSince(origin) < 1100) {
      session.pump(milliseconds(1));
      growth.look(*server_, origin);
    }
    session.send(" ");
    menuShown(session, model);
    return first ? growth.playedAtMs(*first) : std::nullopt;
  }

 private:
  Backend backend_{};
  std::unique_ptr<SoundServer> server_;
  std::uint32_t jitter_ = 12345;
};

class LiveSound : public LiveSoundFixture, public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { startServer(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Servers, LiveSound, testing::Values(kPulseAudio, kPipeWire, kPipeWireSdl), backendName);

TEST_P(LiveSound, AKilledServerThatComesBackBringsTheSoundBackMidEffect) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(3000))) << "no sound to begin with";
  session.pump(milliseconds(300));  // well under way, not just starting

  server().kill();
  session.pump(milliseconds(1000));
  ASSERT_TRUE(session.running());
  ASSERT_FALSE(server().start()) << "the server did not come back";
  EXPECT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(5000))) << "no sound after the server came back";

  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
  const std::string said = joinedMessageLines(session.transcript());
  EXPECT_NE(said.find("audio output lost at"), std::string::npos) << session.transcript();
  EXPECT_NE(said.find(", back at"), std::string::npos) << session.transcript();
  // Heard before the kill and after the return: the effect was not silent.
  EXPECT_EQ(said.find("effects were silent"), std::string::npos) << session.transcript();
}

TEST_P(LiveSound, TheOnlySinkUnloadedAndLoadedAgainBringsTheSoundBack) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(3000))) << "no sound to begin with";
  ASSERT_TRUE(server().unloadSink());
  session.pump(milliseconds(1500));
  ASSERT_TRUE(session.running()) << "the program did not survive a server without a sink";
  ASSERT_TRUE(server().loadSink());
  server().record();
  EXPECT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(5000))) << "no sound after the sink came back";
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
  // PulseAudio ends a stream whose only sink goes; WirePlumber moves it to a
  // stand-in sink of its own and back, and the program loses nothing.
  if (server().kind() == SoundServerKind::PulseAudio) {
    EXPECT_NE(joinedMessageLines(session.transcript()).find(", back at"), std::string::npos) << session.transcript();
  }
}

TEST_P(LiveSound, AServerStoppedBeforeTheProgramStartsHoldsNothingUp) {
  server().stall();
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
  server().resume();
}

// What the sink held when it stopped taking sound is not played when it
// starts again after the effect ended. PipeWire does not suspend a sink in
// use: its graph is stopped instead, and a recorder does not outlive that, so
// a new one starts at once with the graph.
TEST_P(LiveSound, ASuspendedSinkPlaysNothingStaleWhenItResumes) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(3000)));
  ASSERT_TRUE(server().suspendSink(true));
  session.pump(milliseconds(1000));
  session.send(" ");  // the effect ends while nothing is heard
  ASSERT_TRUE(menuShown(session, model, milliseconds(1000)));
  session.pump(milliseconds(300));
  std::size_t resumedAt = server().recordedSize();
  ASSERT_TRUE(server().suspendSink(false));
  if (server().kind() == SoundServerKind::PipeWire) {
    server().record();
    resumedAt = 0;
  }
  session.pump(milliseconds(1500));
  // The server itself may still hold the fragment it was playing when the sink
  // was suspended (191 samples were seen); what it plays after that is ours.
  constexpr std::size_t kServerFragmentSamples = 240;
  const auto recorded = server().recorded(resumedAt);
  const auto after = std::span(recorded).subspan(std::min(recorded.size(), kServerFragmentSamples));
  std::size_t firstLoud = 0, lastLoud = 0;
  while (firstLoud < after.size() && !loudSample(after[firstLoud])) ++firstLoud;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (loudSample(after[i])) lastLoud = i;
  EXPECT_FALSE(loud(after)) << "stale sound played after the sink resumed, samples " << firstLoud << " to " << lastLoud
                            << " of " << after.size();
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
}

TEST_P(LiveSound, AServerThatStartsAfterTheProgramIsPickedUp) {
  server().kill();
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  session.pump(milliseconds(800));
  ASSERT_TRUE(session.running());
  ASSERT_FALSE(server().start());
  EXPECT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(5000))) << "no sound once the server was there";
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
  EXPECT_NE(session.transcript().find("no audio output until"), std::string::npos) << session.transcript();
}

// While the menu waits, no stream of the program's plays on: it is closed or
// corked, so that the sink may suspend.
TEST_P(LiveSound, WhileTheMenuWaitsNoStreamOfOursPlays) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(3000)));
  session.send(" ");
  ASSERT_TRUE(menuShown(session, model));
  session.pump(milliseconds(600));
  const auto inputs = server().toolOutput({"pactl", "list", "sink-inputs"});
  ASSERT_TRUE(inputs);
  // Every stream on the server but the recorder's: none, or each corked.
  std::size_t streams = 0, corked = 0;
  for (std::size_t at = inputs->find("Sink Input #"); at != std::string::npos; at = inputs->find("Sink Input #", at + 1))
    ++streams;
  for (std::size_t at = inputs->find("Corked: yes"); at != std::string::npos; at = inputs->find("Corked: yes", at + 1))
    ++corked;
  EXPECT_EQ(streams, corked) << *inputs;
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
TEST_P(LiveSound, PhoneKeepsItsCadenceFromTheFirstRingOnAFreshStreamAndAtOnceAfterAKey) {
  SessionOptions o = options();
  o.argv.insert(o.argv.end(), {"--speaker", "ideal"});
  PtySession session(o);
  MenuModel model;
  ASSERT_NO_FATAL_FAILURE(toRow(session, model, kPhoneRow));
  session.pump(milliseconds(400));  // the stream has gone to rest
  const std::size_t from = server().recordedSize();
  session.send(kEnter);
  ASSERT_TRUE(soundRecordedWithin(server(), from, session, milliseconds(3000)));
  session.pump(milliseconds(400));
  session.send(" ");
  session.pump(milliseconds(20));
  session.send(kEnter);  // the stream is still open
  session.pump(milliseconds(500));
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));

  // Each ring begins 45.17 ms after the one before (its 45 ms of delays and
  // the calls' own time on the reference machine), but where Phone started
  // again; the edges found in the band-limited sound move by a few samples.
  constexpr double kRingPeriodMs = 45.17, kRingEdgeMs = 0.2;
  const auto runs = loudRuns(server().recorded(from));
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> plays;
  for (const auto& run : runs) {
    const bool next = !plays.empty() &&
                      std::abs(static_cast<double>(run.first - plays.back().back().first) / 48.0 - kRingPeriodMs) <
                          kRingEdgeMs;
    if (!next) plays.emplace_back();
    plays.back().push_back(run);
  }
  std::string described;
  for (const auto& [first, last] : runs)
    described += " " + std::to_string(first) + "+" + std::to_string(last - first);
  ASSERT_EQ(plays.size(), 2u) << runs.size() << " loud runs (first sample+length):" << described;
  for (const auto& play : plays) {
    EXPECT_GE(play.size(), 6u);
    // Every ring is whole but the last, which the key may have cut.
    for (std::size_t i = 0; i + 1 < play.size(); ++i)
      EXPECT_NEAR(static_cast<double>(play[i].second - play[i].first) / 48.0, 25.1, 0.3) << "ring " << i;
  }
}

// A key ends the sound soon, whatever the path; how soon is for the benchmarks.
TEST_P(LiveSound, AKeyEndsTheSoundForGood) {
  PtySession session(options());
  MenuModel model;
  ASSERT_NO_FATAL_FAILURE(toRow(session, model, kWhiteNoiseRow));
  std::vector<double> cuts;
  for (int i = 0; i < 3; ++i) {
    if (auto ms = keyToSilenceMs(session, " ")) cuts.push_back(*ms);
    ASSERT_TRUE(menuShown(session, model));
  }
  ASSERT_EQ(cuts.size(), 3u) << "the sound did not end for good after a key";
  EXPECT_LT(median(cuts), 250.0) << listed(cuts);
  session.send("q");
  EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
}

// On PipeWire the program's own stream comes through pipewire-pulse, and
// SDL's pipewire driver talks to PipeWire itself.
class LiveSoundPath : public LiveSound {};

INSTANTIATE_TEST_SUITE_P(Servers, LiveSoundPath, testing::Values(kPipeWire, kPipeWireSdl), backendName);

TEST_P(LiveSoundPath, TheSoundComesByThePathAskedFor) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(3000)));
  const auto inputs = server().toolOutput({"pactl", "list", "sink-inputs"});
  ASSERT_TRUE(inputs);
  ASSERT_NE(inputs->find("application.name = \"speakerfx\""), std::string::npos) << *inputs;
  const bool throughPulse = inputs->find("client.api = \"pipewire-pulse\"") != std::string::npos;
  EXPECT_EQ(throughPulse, !backend().sdlDriver) << *inputs;
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
}

// With the server stopped, keys, q and signals still work at once.
struct StoppedCase {
  const char* name;
  bool byTerm;  // SIGTERM during the effect, or Space then q from the menu
};
void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class LiveSoundStopped : public LiveSoundFixture, public testing::TestWithParam<std::tuple<Backend, StoppedCase>> {
 protected:
  void SetUp() override { startServer(std::get<0>(GetParam())); }
};

TEST_P(LiveSoundStopped, KeysQAndSignalsStillWork) {
  PtySession session(options());
  MenuModel model;
  startWhiteNoise(session, model);
  ASSERT_TRUE(soundRecordedWithin(server(), 0, session, milliseconds(3000)));
  server().stall();
  session.pump(milliseconds(500));
  if (std::get<1>(GetParam()).byTerm) {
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
  server().resume();
}

INSTANTIATE_TEST_SUITE_P(Endings, LiveSoundStopped,
                         testing::Combine(testing::Values(kPulseAudio, kPipeWire, kPipeWireSdl),
                                          testing::Values(StoppedCase{"SpaceThenQ", false},
                                                          StoppedCase{"Sigterm", true})),
                         [](const testing::TestParamInfo<std::tuple<Backend, StoppedCase>>& p) {
                           return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
                         });

// The program's own stream (on PulseAudio, and on pipewire-pulse): a key and
// an onset do not wait behind what the server holds, they are written over it.
class LiveSoundStream : public LiveSound {
 protected:
  // White Noise, again and again, each time cut by Space: how long each key took to silence.
  std::vector<double> cuts(PtySession& session, MenuModel& model, int times) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
      if (auto cut = keyToSilenceMs(session, " ")) ms.push_back(*cut);
      if (!menuShown(session, model)) break;
    }
    return ms;
  }
  // White Noise started, stopped, and started again a moment later while the
  // stream is still open and the server holds silence: how long each second Enter took to sound.
  std::vector<double> onsets(PtySession& session, MenuModel& model, int times) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
      session.send(kEnter);
      if (!soundRecordedWithin(server(), server().recordedSize(), session, milliseconds(2000))) break;
      session.send(" ");
      if (!silenceRecordedWithin(session, milliseconds(1000)) || !menuShown(session, model)) break;
      session.pump(milliseconds(30 + 7 * i));  // anywhere in a request, well before the stream rests
      if (auto onset = enterToSoundMs(session, model)) ms.push_back(*onset);
    }
    return ms;
  }
  // Waits until the last 20 ms recorded are quiet.
  bool silenceRecordedWithin(PtySession& session, milliseconds timeout) {
    const auto deadline = ServerClock::now() + timeout;
    while (ServerClock::now() < deadline) {
      session.pump(milliseconds(5));
      const std::size_t size = server().recordedSize();
      if (size < 960) continue;
      const auto last = server().recorded(size - 960);
      if (std::none_of(last.begin(), last.end(), loudSample)) return true;
    }
    return false;
  }
  void quit(PtySession& session) {
    session.send("q");
    EXPECT_EQ(session.waitExit(milliseconds(3000)), 0);
  }
};

INSTANTIATE_TEST_SUITE_P(Servers, LiveSoundStream, testing::Values(kPulseAudio, kPipeWire), backendName);

// The server holds 64 ms (PulseAudio) to 96 ms (pipewire-pulse) of the stream:
// a key fades out what it holds from just past where it reads, instead of
// letting it play out (52 ms and more, measured with the fade switched off).
TEST_P(LiveSoundStream, AKeySilencesTheSoundWithoutWaitingForWhatTheServerHolds) {
  PtySession session(options());
  MenuModel model;
  ASSERT_NO_FATAL_FAILURE(toRow(session, model, kWhiteNoiseRow));
  const auto ms = cuts(session, model, 7);
  ASSERT_GE(ms.size(), 5u) << "the sound did not end for good after a key: " << listed(ms);
  EXPECT_LT(median(ms), 25.0) << listed(ms);
  quit(session);
}

// Just after an effect the server holds silence of ours: Enter's onset is
// written over it at once, not behind it (some 45 ms later on PulseAudio,
// measured with that switched off).
class LiveSoundOnset : public LiveSoundStream {};

// The bounds leave room for the key's way through the terminal, the recorder
// and a busy machine, yet catch an onset or a cut that waits behind what the
// server holds (45 ms and more); the benchmarks hold the figures against their targets.
constexpr double kPipeWireSlackMs = 15.0;

TEST_P(LiveSoundOnset, EnterSoundsAtOnceOnAStreamThatJustStopped) {
  // A graph quantum and a little on PipeWire; well under a request on PulseAudio.
  const std::optional<int> quantum = server().pinGraphQuantum(256);
  const double boundMs = quantum ? *quantum / kSamplesPerMs + kPipeWireSlackMs : 16.0;
  PtySession session(options());
  MenuModel model;
  ASSERT_NO_FATAL_FAILURE(toRow(session, model, kWhiteNoiseRow));
  const auto ms = onsets(session, model, 7);
  ASSERT_GE(ms.size(), 5u) << "no sound after Enter: " << listed(ms);
  EXPECT_LT(median(ms), boundMs) << listed(ms);
  quit(session);
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveSoundOnset, testing::Values(kPulseAudio, kPipeWire), backendName);

// On pipewire-pulse a key's fade takes no longer than about the graph's quantum.
class LiveSoundCutOnPipeWire : public LiveSoundStream {};

TEST_P(LiveSoundCutOnPipeWire, AKeySilencesTheSoundWithinAGraphQuantum) {
  const std::optional<int> quantum = server().pinGraphQuantum(256);
  ASSERT_TRUE(quantum);
  PtySession session(options());
  MenuModel model;
  ASSERT_NO_FATAL_FAILURE(toRow(session, model, kWhiteNoiseRow));
  const auto ms = cuts(session, model, 7);
  ASSERT_GE(ms.size(), 5u) << "the sound did not end for good after a key: " << listed(ms);
  EXPECT_LT(median(ms), *quantum / kSamplesPerMs + kPipeWireSlackMs) << listed(ms);
  quit(session);
}

// The fade starts where the server read at its last cycle: what the graph took
// since (up to a quantum) plays on.
INSTANTIATE_TEST_SUITE_P(Servers, LiveSoundCutOnPipeWire, testing::Values(kPipeWire), backendName);

// The menu on a crowded server, and with a log of the user's on standard error.
class LiveSoundMenu : public LiveSound {};

// Twenty menus started at once on one server: each is heard, and none says
// its effects were silent.
TEST_P(LiveSoundMenu, MenusStartedTogetherAreEachHeardAndNoneCallsItsEffectsSilent) {
  constexpr int kMenus = 20;
  std::vector<std::unique_ptr<PtySession>> sessions;
  std::vector<MenuModel> models(kMenus);
  for (int i = 0; i < kMenus; ++i) sessions.push_back(std::make_unique<PtySession>(options()));
  for (int i = 0; i < kMenus; ++i) ASSERT_NO_FATAL_FAILURE(startWhiteNoise(*sessions[static_cast<std::size_t>(i)], models[static_cast<std::size_t>(i)]));
  const auto until = ServerClock::now() + milliseconds(1500);
  while (ServerClock::now() < until)
    for (auto& s : sessions) s->pump(milliseconds(5));
  EXPECT_TRUE(loud(server().recorded(0)));
  for (int i = 0; i < kMenus; ++i) {
    auto& s = *sessions[static_cast<std::size_t>(i)];
    ASSERT_NO_FATAL_FAILURE(stopAndQuit(s, models[static_cast<std::size_t>(i)]));
    EXPECT_EQ(s.transcript().find("effects were silent"), std::string::npos) << "menu " << i << ": " << s.transcript();
  }
}

// What the sound libraries say for themselves (libpulse warns of a runtime
// folder that is not the user's) never reaches standard error, even when it is
// a file: only the program's own lines are there.
TEST_P(LiveSoundMenu, LibraryChatterNeverReachesAStandardErrorFile) {
  namespace fs = std::filesystem;
  const test::TempDir dir("speakerfx-chatter");
  const fs::path runtime = dir / "runtime";
  fs::create_directory(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);  // nobody's, not ours
  const fs::path log = dir / "stderr.txt";
  SessionOptions o = options();
  // libpulse looks for its server there, and says so, when no server is named.
  o.env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  for (const char* named : {"PULSE_SERVER", "PULSE_RUNTIME_PATH"}) o.env.push_back(named);
  o.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", o.argv[0], log.string()};
  PtySession session(o);
  MenuModel model;
  ASSERT_NO_FATAL_FAILURE(startWhiteNoise(session, model));
  session.pump(milliseconds(500));
  ASSERT_NO_FATAL_FAILURE(stopAndQuit(session, model));
  // A long message of ours goes on, indented, on the lines after it.
  const std::string written = joinedMessageLines(test::readFile(log));
  std::size_t at = 0;
  while (at < written.size()) {
    const std::size_t end = written.find('\n', at);
    const std::string line = written.substr(at, end - at);
    EXPECT_EQ(line.rfind("speakerfx: ", 0), 0u) << "a line not of ours: " << line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveSoundMenu, testing::Values(kPulseAudio), backendName);

}  // namespace
}  // namespace sfx::e2e
