// Live figures of the terminal program against real sound servers (a private
// PulseAudio, and a private PipeWire through pipewire-pulse, each with a null
// sink), side by side with `paplay --latency-msec=40` of the same rendered sound:
//   cpu      the program's CPU (all threads) and the server's while Low noise and
//            Phone play, over a window, with no monitor recorder attached (one
//            changes the sink's latency and PipeWire's quantum); wake-ups a second
//            of every thread; the sink's latency, and PipeWire's quantum
//   latency  Enter to sound with the stream just stopped (Enter right after a key
//            ended an effect) and resting (a few seconds idle), and key to
//            silence, from a recording of the sink's monitor; beside them the
//            floor: a bare stream of the benchmark's own doing each start and
//            cut at its best, on the same server, heard by the same recorder
//   idle     the menu waiting, with the sink suspended, and with no server
//            answering: wake-ups a second
//
//   live_server_figures PROGRAM RENDERER [--servers pulseaudio,pipewire]
//                       [--only cpu,latency,idle] [--seconds S] [--runs N]
//
// --seconds is the CPU window (default: $BENCH_CPU_SECONDS, else 60); --runs the
// latency rounds (default: $BENCH_LATENCY_RUNS, else 10; each gives one resting
// and one just-stopped start, and two cuts). Progress goes to standard error;
// results to standard output as tab-separated lines, "row NAME VALUE TARGET
// VERDICT" and "cmd FIGURE COMMAND", as live_figures writes them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "menu_model.h"
#include "pipewire_server.h"
#include "pty_session.h"
#include "run_process.h"
#include "running_process.h"
#include "server_readings.h"
#include "sound_server.h"
#include "temp_dir.h"
#include "latency_stats.h"
#include "monitor_timing.h"
#include "probe_stream.h"
#include "thread_usage.h"

// Benchmarks keep their own names out of the program's namespace.
namespace speakerfx_bench {
namespace {

using namespace sfx::e2e;
using Clock = std::chrono::steady_clock;
using sfx::test::driverQuantum;
using sfx::test::processesWith;
using sfx::test::sinkReading;
using sfx::test::SinkReading;
using sfx::test::SoundServer;
using sfx::test::SoundServerKind;
using sfx::test::streamReading;

constexpr int kWhiteNoiseRow = 7;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void progress(const std::string& line) { std::fprintf(stderr, "live_server_figures: %s\n", line.c_str()); }

std::string fmt(const char* format, double a = 0, double b = 0, double c = 0) {
  char s[160];
  std::snprintf(s, sizeof s, format, a, b, c);
  return s;
}

struct Options {
  std::string self, program, renderer;
  std::vector<SoundServerKind> servers = {SoundServerKind::PulseAudio, SoundServerKind::PipeWire};
  std::vector<std::string> only;
  double seconds = 60;
  int runs = 10;
};

class Results {
 public:
  void row(const std::string& name, const std::string& value, const std::string& target, std::optional<bool> ok) {
    std::printf("row\t%s\t%s\t%s\t%s\n", name.c_str(), value.c_str(), target.c_str(),
                ok ? (*ok ? "ok" : "MISSED") : "-");
    std::fflush(stdout);
  }
  void command(const std::string& figure, const std::string& cmd) { cmds_.push_back(figure + "\t" + cmd); }
  void printCommands() const {
    for (const std::string& c : cmds_) std::printf("cmd\t%s\n", c.c_str());
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> cmds_;
};


// ---- the server, and what it says about itself ----

class Server {
 public:
  explicit Server(SoundServerKind kind) : server_(sfx::test::makeSoundServer(kind)), kind_(kind) {}

  std::optional<std::string> start() {
    if (kind_ == SoundServerKind::PipeWire)
      if (const std::string missing = sfx::test::PipeWireServer::missingPackages(); !missing.empty())
        return "no PipeWire (" + missing + " not installed: scripts/install-deps pipewire)";
    if (auto why = server_->start()) return why;
    server_->stopRecording();  // only the latency runs record
    return std::nullopt;
  }
  SoundServer& sound() { return *server_; }
  std::string label() const { return std::string("[") + std::string(sfx::test::nameOf(kind_)) + "] "; }
  bool pipewire() const { return kind_ == SoundServerKind::PipeWire; }

  // Its processes: those started with its private runtime folder.
  std::vector<pid_t> pids() const {
    std::string runtime;
    for (const std::string& e : server_->clientEnv())
      if (e.starts_with("XDG_RUNTIME_DIR=")) runtime = e;
    const std::vector<std::string> names = pipewire() ? std::vector<std::string>{"pipewire", "pipewire-pulse", "wireplumber"}
                                                      : std::vector<std::string>{"pulseaudio"};
    return processesWith(names, runtime);
  }
  std::optional<SinkReading> sink() const {
    const auto out = server_->toolOutput({"pactl", "list", "sinks"});
    return out ? sinkReading(*out, "speakers") : std::nullopt;
  }
  // The graph's quantum as pw-top shows it for the sink; nothing on PulseAudio.
  std::optional<int> quantum() const {
    if (!pipewire() || sfx::test::toolPath("pw-top").empty()) return std::nullopt;
    sfx::test::SessionOptions o;
    o.argv = {sfx::test::toolPath("pw-top")};
    o.env = server_->clientEnv();
    o.rows = 30;
    o.cols = 160;
    sfx::test::PtySession top(o);
    std::optional<int> q;
    // pw-top refreshes about once a second; the first table may have no figures yet.
    top.waitFor(
        [&](const sfx::test::Screen& s) {
          std::vector<std::string> rows;
          for (int r = 0; r < s.rows(); ++r) rows.push_back(sfx::test::rowText(s, r));
          q = driverQuantum(rows, "speakers");
          return q.has_value();
        },
        std::chrono::milliseconds(4000));
    return q;
  }
  std::string sinkText() const {
    const auto s = sink();
    if (!s) return "sink: unknown";
    if (s->latencyMs == 0 && s->configuredMs == 0) return "sink latency: pactl says 0";  // pipewire-pulse does
    return fmt("sink %.1f ms (configured %.1f)", s->latencyMs, s->configuredMs);
  }
  // The client's stream as the server made it.
  std::string streamText(std::string_view binary) const {
    const auto out = server_->toolOutput({"pactl", "list", "sink-inputs"});
    const auto s = out ? streamReading(*out, binary) : std::nullopt;
    if (!s) return "stream: unknown";
    if (pipewire())
      return "stream: node.latency " + s->nodeLatency +
             fmt(", tlength %.0f ms, minreq %.0f ms, prebuf %.0f ms", s->tlengthMs, s->minreqMs, s->prebufMs);
    return fmt("stream: buffer %.1f ms, sink %.1f ms", s->bufferLatencyMs, s->sinkLatencyMs);
  }
  static std::string quantumText(std::optional<int> q) {
    return q ? fmt("quantum %.0f (%.1f ms)", *q, *q / kSamplesPerMs) : "quantum: unknown";
  }

 private:
  std::unique_ptr<SoundServer> server_;
  SoundServerKind kind_;
};

// ---- the program in its menu ----

class Menu {
 public:
  Menu(const Options& o, Server& server, std::chrono::milliseconds pollRound)
      : session_(optionsFor(o, server, pollRound)) {}
  sfx::test::PtySession& session() { return session_; }
  pid_t pid() const { return session_.pid(); }
  bool shown() { return static_cast<bool>(menuShown(session_, model_)); }
  void toRow(int row) {
    session_.send(downs(row - model_.highlighted));
    for (int r = model_.highlighted + 1; r <= row; ++r) model_.select(r);
    shown();
  }
  void quit() {
    session_.send(" ");
    session_.pump(std::chrono::milliseconds(200));
    session_.send("q");
    session_.waitExit(std::chrono::milliseconds(3000));
  }

 private:
  static sfx::test::SessionOptions optionsFor(const Options& o, Server& server, std::chrono::milliseconds pollRound) {
    sfx::test::SessionOptions s;
    s.argv = {o.program};
    s.env = server.sound().clientEnv();
    s.env.push_back("SDL_AUDIODRIVER=pulseaudio");  // the program's own PulseAudio stream first
    s.pollRound = pollRound;
    return s;
  }

  sfx::test::PtySession session_;
  MenuModel model_;
};

// ---- figure 1: CPU while an effect plays ----

struct EffectCase {
  const char* name;
  const char* renderName;
  int row;
};
constexpr EffectCase kCpuEffects[] = {{"Low noise", "low-noise", 6}, {"Phone", "phone", 11}};

struct PlayUse {
  std::vector<ProcessUse> client, server;
  std::string sink, quantum, stream;
};

std::vector<pid_t> joined(pid_t first, std::vector<pid_t> rest) {
  rest.insert(rest.begin(), first);
  return rest;
}

// Splits the use of [client, server...] into the two sides.
PlayUse split(std::vector<ProcessUse> all, pid_t client) {
  PlayUse u;
  for (ProcessUse& p : all) (p.pid == client ? u.client : u.server).push_back(std::move(p));
  return u;
}

std::optional<PlayUse> programPlays(const Options& o, Server& server, const EffectCase& effect) {
  Menu menu(o, server, std::chrono::milliseconds(10));
  if (!menu.shown()) return std::nullopt;
  menu.toRow(effect.row);
  menu.session().send(kEnter);
  menu.session().pump(std::chrono::milliseconds(1500));  // under way, the stream settled
  const std::vector<pid_t> pids = joined(menu.pid(), server.pids());
  const UsageCount before = countUsage(pids);
  menu.session().pump(std::chrono::milliseconds(static_cast<int>(o.seconds * 1000)));
  PlayUse u = split(usageBetween(before, countUsage(pids)), menu.pid());
  // Read after the window: a client of the server's own costs the server too.
  u.sink = server.sinkText();
  u.stream = server.streamText("speakerfx");
  if (server.pipewire()) u.quantum = Server::quantumText(server.quantum());
  menu.quit();
  return u;
}

std::optional<PlayUse> paplayPlays(const Options& o, Server& server, const std::string& wav) {
  sfx::test::RunningOptions r;
  r.argv = {sfx::test::toolPath("paplay"), "--latency-msec=40", wav};
  r.env = server.sound().env();
  if (r.argv[0].empty()) return std::nullopt;
  sfx::test::RunningProcess paplay(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<pid_t> pids = joined(paplay.pid(), server.pids());
  const UsageCount before = countUsage(pids);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(o.seconds * 1000)));
  const bool played = paplay.running();  // still playing at the end of the window
  PlayUse u = split(usageBetween(before, countUsage(pids)), paplay.pid());
  u.sink = server.sinkText();
  u.stream = server.streamText("pacat");  // paplay is pacat under another name
  if (server.pipewire()) u.quantum = Server::quantumText(server.quantum());
  if (!played) return std::nullopt;
  return u;
}

// "pulseaudio 2106/s (null-sink 2012/s)": each process, and its busiest thread where it has several.
std::string serverWakeups(const std::vector<ProcessUse>& server) {
  std::string out;
  for (const ProcessUse& p : server) {
    out += (out.empty() ? "" : ", ") + p.name + fmt(" %.0f/s", p.wakeupsPerS);
    const auto busiest = std::max_element(p.threads.begin(), p.threads.end(), [](const ThreadUse& a, const ThreadUse& b) {
      return a.wakeupsPerS < b.wakeupsPerS;
    });
    if (p.threads.size() > 1 && busiest != p.threads.end() && busiest->name != p.name && busiest->wakeupsPerS >= 0.5)
      out += " (" + busiest->name + fmt(" %.0f/s)", busiest->wakeupsPerS);
  }
  return out;
}

std::string clientWakeups(const std::vector<ProcessUse>& client) {
  return client.empty() ? "gone" : threadWakeups(client.front(), true);
}

void cpuFigure(const Options& o, Server& server, Results& results) {
  const std::string l = server.label();
  const sfx::test::TempDir dir("speakerfx-bench");
  for (const EffectCase& effect : kCpuEffects) {
    const std::string name = l + effect.name;
    // The same sound, rendered past the end of the window.
    const std::string wav = (dir / (std::string(effect.renderName) + ".wav")).string();
    const auto rendered = sfx::test::runProcess({{o.renderer, effect.renderName, "--seed", "1", "--key-at",
                                                  fmt("%.0f", o.seconds + 10), "-q", "-o", wav},
                                                 std::nullopt, {}, false, std::chrono::milliseconds(60000), {}});
    progress(name + ": the program plays for " + fmt("%.0f s", o.seconds));
    const auto program = programPlays(o, server, effect);
    progress(name + ": paplay --latency-msec=40 plays for " + fmt("%.0f s", o.seconds));
    const auto paplay = rendered.status == 0 ? paplayPlays(o, server, wav) : std::nullopt;
    if (!program) {
      results.row(name + ": program CPU", "no menu", "-", false);
      continue;
    }
    const double prog = cpuPercentOf(program->client), serv = cpuPercentOf(program->server);
    const bool lowNoise = effect.row == kCpuEffects[0].row;
    results.row(name + ": program CPU, all threads (" + fmt("%.0f s", o.seconds) + ")", fmt("%.2f %%", prog),
                lowNoise ? "<= 0.5 %" : "-", lowNoise ? std::optional<bool>(prog <= 0.5) : std::nullopt);
    const std::string quantum = program->quantum.empty() ? "" : ", " + program->quantum;
    if (paplay) {
      const double pp = cpuPercentOf(paplay->client), ps = cpuPercentOf(paplay->server);
      results.row(name + ": CPU program + server | paplay --latency-msec=40 + server",
                  fmt("%.2f + %.2f = %.2f %%", prog, serv, prog + serv) + " | " +
                      fmt("%.2f + %.2f = %.2f %%", pp, ps, pp + ps),
                  "<= paplay's total", prog + serv <= pp + ps);
      results.row(name + ": wake-ups/s by thread, program | paplay",
                  clientWakeups(program->client) + " | " + clientWakeups(paplay->client), "-", std::nullopt);
      results.row(name + ": server wake-ups/s, program | paplay",
                  serverWakeups(program->server) + " | " + serverWakeups(paplay->server), "-", std::nullopt);
      results.row(name + ": sink while playing, program | paplay",
                  program->sink + quantum + " | " + paplay->sink + (paplay->quantum.empty() ? "" : ", " + paplay->quantum),
                  "-", std::nullopt);
      results.row(name + ": the stream while playing, program | paplay", program->stream + " | " + paplay->stream, "-",
                  std::nullopt);
    } else {
      results.row(name + ": CPU program + server | paplay --latency-msec=40 + server",
                  fmt("%.2f + %.2f = %.2f %%", prog, serv, prog + serv) + " | paplay did not play", "<= paplay's total",
                  false);
      results.row(name + ": wake-ups/s by thread, program", clientWakeups(program->client), "-", std::nullopt);
      results.row(name + ": server wake-ups/s, program", serverWakeups(program->server), "-", std::nullopt);
      results.row(name + ": sink while playing, program", program->sink + quantum, "-", std::nullopt);
      results.row(name + ": the stream while playing, program", program->stream, "-", std::nullopt);
    }
  }
}

// ---- figure 2: the menu waiting, the sink suspended ----

bool sinkSuspendedWithin(Server& server, sfx::test::PtySession& session, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (const auto s = server.sink(); s && s->state == "SUSPENDED") return true;
    session.pump(std::chrono::milliseconds(250));
  }
  return false;
}

void idleFigure(const Options& o, Server& server, Results& results) {
  const std::string name = server.label() + "menu waits, sink suspended";
  // A desktop's PulseAudio suspends an idle sink (module-suspend-on-idle); WirePlumber does on PipeWire.
  if (!server.pipewire()) server.sound().tool({"pactl", "load-module", "module-suspend-on-idle", "timeout=1"});
  Menu menu(o, server, std::chrono::milliseconds(10));
  if (!menu.shown()) {
    results.row(name, "no menu", "0 wake-ups/s", false);
    return;
  }
  // After an effect, as a user would leave it.
  menu.toRow(kWhiteNoiseRow);
  menu.session().send(kEnter);
  menu.session().pump(std::chrono::milliseconds(500));
  menu.session().send(" ");
  menu.shown();
  const bool suspended = sinkSuspendedWithin(server, menu.session(), std::chrono::milliseconds(15000));
  if (!suspended) {
    const auto inputs = server.sound().toolOutput({"pactl", "list", "short", "sink-inputs"});
    progress(name + ": the sink is " + (server.sink() ? server.sink()->state : "unknown") +
             "; its inputs: " + inputs.value_or("unknown"));
  }
  const UsageCount before = countUsage({menu.pid()});
  // Nothing reads the program's state meanwhile: a look at it could itself count as its wake-up.
  menu.session().pump(std::chrono::milliseconds(static_cast<int>(o.seconds * 1000)));
  const std::vector<ProcessUse> use = usageBetween(before, countUsage({menu.pid()}));
  const bool stillSuspended = server.sink() && server.sink()->state == "SUSPENDED";
  menu.quit();
  if (use.empty()) {
    results.row(name, "the program ended", "0 wake-ups/s", false);
    return;
  }
  double wakeups = 0;
  for (const ThreadUse& t : use.front().threads) wakeups += t.wakeupsPerS;
  const std::string state = suspended && stillSuspended ? "" : suspended ? " (the sink woke)" : " (the sink never suspended)";
  results.row(name + " (" + fmt("%.0f s", o.seconds) + "): wake-ups/s, all threads",
              fmt("%.2f/s", wakeups) + " (" + threadWakeups(use.front(), true) + ")" + state, "0/s",
              suspended && stillSuspended && wakeups == 0);
}

// With the server gone the program retries now and then: at most once a second.
void noServerFigure(const Options& o, Server& server, Results& results) {
  const std::string name = server.label() + "menu waits, no server answers";
  server.sound().kill();
  Menu menu(o, server, std::chrono::milliseconds(10));
  if (!menu.shown()) {
    results.row(name, "no menu", "<= 1 wake-up/s", false);
    return;
  }
  menu.session().pump(std::chrono::milliseconds(2000));  // past the first attempts
  const UsageCount before = countUsage({menu.pid()});
  menu.session().pump(std::chrono::milliseconds(static_cast<int>(o.seconds * 1000)));
  const std::vector<ProcessUse> use = usageBetween(before, countUsage({menu.pid()}));
  menu.quit();
  if (use.empty()) {
    results.row(name, "the program ended", "<= 1 wake-up/s", false);
    return;
  }
  results.row(name + " (" + fmt("%.0f s", o.seconds) + "): wake-ups/s, all threads",
              fmt("%.2f/s", use.front().wakeupsPerS) + " (" + threadWakeups(use.front(), true) + ")", "<= 1/s",
              use.front().wakeupsPerS <= 1.0);
}

// ---- figure 3: Enter to sound and key to silence ----

struct Marks {
  double enterRestingMs = 0, cut1Ms = 0, enterJustStoppedMs = 0, cut2Ms = 0;  // when each key went
  std::size_t atEnterResting = 0, atCut1 = 0, atEnterJustStopped = 0, atCut2 = 0;  // the recording's size then
};

// The program's medians, for the floor's rows to be read against.
struct ProgramMedians {
  std::optional<double> resting, justStopped, cut;
};

ProgramMedians latencyFigure(const Options& o, Server& server, Results& results) {
  const std::string l = server.label();
  server.sound().record();
  Menu menu(o, server, std::chrono::milliseconds(1));
  if (!menu.shown()) {
    results.row(l + "Enter to sound", "no menu", "-", false);
    return {};
  }
  menu.toRow(kWhiteNoiseRow);
  const auto origin = Clock::now();
  Growth growth;
  SoundServer& sound = server.sound();
  const auto watch = [&](double ms, const std::function<bool()>& done = nullptr) {
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
    while (Clock::now() < end) {
      menu.session().pump(std::chrono::milliseconds(1));
      growth.points.emplace_back(msBetween(origin, Clock::now()), sound.recordedSize());
      if (done && done()) return;
    }
  };
  const auto soundFrom = [&](std::size_t from) {
    return [&, from] {
      const auto x = sound.recorded(from);
      return std::count_if(x.begin(), x.end(), loud) > 100;
    };
  };
  std::uint32_t jitter = 12345;
  const auto randomMs = [&] {
    jitter = jitter * 1103515245u + 12345u;
    return 300.0 + static_cast<double>((jitter >> 16) % 300);
  };
  const auto mark = [&](double& ms, std::size_t& at, std::string_view key) {
    at = sound.recordedSize();
    ms = msBetween(origin, Clock::now());
    menu.session().send(key);
  };
  std::vector<Marks> marks;
  std::optional<int> quantum;
  std::string sink;
  for (int i = 0; i < o.runs && menu.session().running(); ++i) {
    Marks m;
    watch(3000);  // resting: a few seconds idle
    mark(m.enterRestingMs, m.atEnterResting, kEnter);
    watch(1000, soundFrom(m.atEnterResting));
    if (i == 0) {  // while the program plays, with the recorder: the figures these targets hold for
      sink = server.sinkText();
      quantum = server.quantum();
    }
    watch(randomMs());
    mark(m.cut1Ms, m.atCut1, " ");
    watch(50);  // the effect has ended; Enter at once
    mark(m.enterJustStoppedMs, m.atEnterJustStopped, kEnter);
    watch(1000, soundFrom(m.atEnterJustStopped + kQuietRunSamples));
    watch(randomMs());
    mark(m.cut2Ms, m.atCut2, " ");
    watch(400);
    menu.shown();
    marks.push_back(m);
  }
  menu.quit();

  const std::vector<std::int16_t> x = sound.recorded(0);
  std::vector<double> resting, justStopped, cuts;
  const auto onset = [&](std::size_t from, double keyMs, std::vector<double>& into) {
    if (const auto first = firstLoud(x, from))
      if (const auto at = growth.renderedAtMs(*first)) into.push_back(*at - keyMs);
  };
  const auto cut = [&](std::size_t from, double keyMs) {
    if (const auto quiet = firstQuietStretch(x, from))
      if (const auto at = growth.renderedAtMs(*quiet)) cuts.push_back(*at - keyMs);
  };
  for (const Marks& m : marks) {
    onset(m.atEnterResting, m.enterRestingMs, resting);
    // The first cut's quiet stretch lies between it and the just-stopped start (50 ms
    // after it); one found only after the second cut means there was none.
    const auto quiet = firstQuietStretch(x, m.atCut1);
    if (!quiet || *quiet >= m.atCut2) {
      progress(l + fmt("the round at %.1f s had no quiet stretch after its first cut", m.cut1Ms / 1000));
      continue;
    }
    cut(m.atCut1, m.cut1Ms);
    onset(*quiet, m.enterJustStoppedMs, justStopped);
    cut(m.atCut2, m.cut2Ms);
  }
  const Stats r = statsOf(resting), j = statsOf(justStopped), c = statsOf(cuts);
  const auto all = [](const std::vector<double>& v) {
    std::string s;
    for (double d : v) s += fmt(" %.1f", d);
    return s;
  };
  progress(l + "Enter to sound, resting (ms):" + all(resting));
  progress(l + "Enter to sound, just stopped (ms):" + all(justStopped));
  progress(l + "key to silence (ms):" + all(cuts));

  // PulseAudio: 5 ms medians, 15 ms for the slowest cut; pipewire-pulse: a graph quantum + 2 ms.
  double limitMs = 5;
  std::string target = "median <= 5 ms";
  if (server.pipewire()) {
    limitMs = quantum ? *quantum / kSamplesPerMs + 2 : 0;
    target = quantum ? "median <= quantum + 2 = " + fmt("%.1f ms", limitMs) : "median <= quantum + 2 (quantum unknown)";
  }
  const auto value = [](const Stats& s) {
    return s.count > 0 ? fmt("%.1f / %.1f (%.0f runs)", s.median, s.max, s.count) : "none";
  };
  const bool complete = static_cast<int>(marks.size()) == o.runs;
  results.row(l + "Enter to sound, resting (median / max ms)", value(r), target,
              complete && r.count == o.runs && limitMs > 0 && r.median <= limitMs);
  results.row(l + "Enter to sound, just stopped (median / max ms)", value(j), target,
              complete && j.count == o.runs && limitMs > 0 && j.median <= limitMs);
  const bool cutsOk = complete && c.count == 2 * o.runs && limitMs > 0 && c.median <= limitMs &&
                      (server.pipewire() || c.max <= 15);
  results.row(l + "key to silence, Space (median / max ms)", value(c), server.pipewire() ? target : target + ", max <= 15 ms",
              cutsOk);
  results.row(l + "while measuring (a 10 ms monitor recorder attached)",
              sink + (server.pipewire() ? ", " + Server::quantumText(quantum) : ""), "-", std::nullopt);
  const auto median = [](const Stats& s) { return s.count > 0 ? std::optional<double>(s.median) : std::nullopt; };
  return {median(r), median(j), median(c)};
}

// ---- figure 3, beside it: what the server allows ----
//
// A bare stream of the benchmark's own does one thing at its best, on the same
// server, heard through the same recorder and timed the same way: from the
// instant of the call to the first loud sample (a start) or to the first quiet
// stretch (a cut). Whatever the program does, it cannot beat the best of these
// by much; the recorder's own lag is in both.

// The program's buffer: 136 ms, requests of 64 ms, 8 ms of prebuffer.
constexpr ProbeSetup kProgramLike{6528, 3072, 384, true, false};
constexpr std::int64_t kOnsetSamples = 3072;
constexpr std::int64_t kQuantumUs = 5333;  // 256 samples, the quantum the figures are measured at

struct FloorCase {
  const char* name;
  ProbeSetup setup;
  bool cut;                                  // a cut of a stream kept playing; else a start
  std::function<void(ProbeStream&)> before;  // the round's setting up, then a pause
  std::function<void(ProbeStream&)> act;     // at the instant that counts
  double pauseMs = 0;                        // between the two; 0: 300 to 600 ms
};

std::vector<FloorCase> floorCases() {
  ProbeSetup uncorkedDry = kProgramLike;
  uncorkedDry.startCorked = false;
  uncorkedDry.prebufSamples = 0;
  const ProbeSetup small{1024, 256, 256, true, false};
  ProbeSetup interpolated = kProgramLike;
  interpolated.interpolateTiming = true;
  const auto prefill = [](ProbeStream& s) { s.writeLoud(kOnsetSamples); };
  const auto playing = [](ProbeStream& s) {
    s.feed(true);
    s.cork(false, true);
  };
  return {
      {"a pre-filled corked stream uncorked, Enter->sound", kProgramLike, false, prefill,
       [](ProbeStream& s) { s.cork(false); }},
      // As the program's "just stopped": played, corked and flushed, and started again 50 ms later.
      {"a stream corked 50 ms after playing, written 8 ms and uncorked, Enter->sound", kProgramLike, false,
       [](ProbeStream& s) {
         s.feed(true);
         s.cork(false, true);
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         s.stopFeeding();
         s.cork(true, true);
         s.flush(true);
       },
       [](ProbeStream& s) {
         s.writeLoud(384);
         s.cork(false);
       },
       50},
      {"a pre-filled corked stream uncorked and triggered, Enter->sound", kProgramLike, false, prefill,
       [](ProbeStream& s) {
         s.cork(false);
         s.trigger();
       }},
      {"a corked stream written 8 ms and uncorked at once, Enter->sound", kProgramLike, false, nullptr,
       [](ProbeStream& s) {
         s.writeLoud(384);
         s.cork(false);
       }},
      {"a pre-filled corked stream with 5 ms requests uncorked, Enter->sound", small, false,
       [](ProbeStream& s) { s.writeLoud(1024); }, [](ProbeStream& s) { s.cork(false); }},
      // Not for a resting stream: it keeps the server working and the sink awake.
      {"a stream never corked, run dry, written at its read index, Enter->sound", uncorkedDry, false, nullptr,
       [](ProbeStream& s) { s.writeLoudAtRead(kOnsetSamples); }},
      {"a playing stream silenced from its read index (asked), key->silence", kProgramLike, true, playing,
       [](ProbeStream& s) { s.silenceFromRead(0, true); }},
      {"a playing stream silenced from its read index + 2 ms (asked), key->silence", kProgramLike, true, playing,
       [](ProbeStream& s) { s.silenceFromRead(2000, true); }},
      {"a playing stream silenced from 256 samples before its read index (asked), key->silence", kProgramLike, true,
       playing, [](ProbeStream& s) { s.silenceFromRead(-kQuantumUs, true); }},
      {"a playing stream silenced from its read index + 2 ms (interpolated), key->silence", interpolated, true, playing,
       [](ProbeStream& s) { s.silenceFromRead(2000, false); }},
      {"a playing stream corked, key->silence", kProgramLike, true, playing, [](ProbeStream& s) { s.cork(true); }},
      {"a playing stream flushed, key->silence", kProgramLike, true, playing,
       [](ProbeStream& s) {
         s.stopFeeding();
         s.flush();
       }},
  };
}

// The benchmark's own libpulse finds the server as the program does.
void useServerEnvironment(const SoundServer& sound) {
  for (const std::string& e : sound.clientEnv()) {
    const auto eq = e.find('=');
    if (eq == std::string::npos) ::unsetenv(e.c_str());
    else ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

// One case's rounds: the median of when it was heard after each act.
std::optional<double> floorCase(const Options& o, Server& server, const FloorCase& c, Results& results) {
  const std::string name = server.label() + "floor: " + c.name;
  SoundServer& sound = server.sound();
  std::string why;
  const auto stream = ProbeStream::open(c.setup, &why);
  if (!stream) {
    results.row(name, "no stream: " + why, "-", std::nullopt);
    return std::nullopt;
  }
  sound.record();  // a recording of its own, so that the growth below covers it all
  const auto origin = Clock::now();
  Growth growth;
  const auto watch = [&](double ms) {
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      growth.points.emplace_back(msBetween(origin, Clock::now()), sound.recordedSize());
    }
  };
  std::uint32_t jitter = 54321;
  const auto randomMs = [&] {
    jitter = jitter * 1103515245u + 12345u;
    return 300.0 + static_cast<double>((jitter >> 16) % 300);
  };
  struct Mark {
    std::size_t at;     // the recording's size at the act
    double ms;          // and the time
    std::size_t until;  // its size when the round ended
  };
  std::vector<Mark> marks;
  for (int i = 0; i < o.runs; ++i) {
    if (c.before) c.before(*stream);
    watch(c.pauseMs > 0 ? c.pauseMs : randomMs());
    const std::size_t at = sound.recordedSize();
    const double ms = msBetween(origin, Clock::now());
    c.act(*stream);
    watch(c.cut ? 300 : 600);
    marks.push_back({at, ms, sound.recordedSize()});
    // Back to rest: corked and empty, or kept dry.
    stream->stopFeeding();
    if (c.setup.startCorked || c.cut) stream->cork(true, true);
    stream->flush(true);
  }
  const std::vector<std::int16_t> x = sound.recorded(0);
  sound.stopRecording();
  std::vector<double> heardMs;
  int soundAgain = 0;  // cuts after whose silence sound came back before the round ended
  for (const Mark& m : marks) {
    const std::size_t until = std::min(m.until, x.size());
    const auto heard = c.cut ? firstQuietStretch(x, m.at) : firstLoud(x, m.at);
    if (!heard || *heard >= until) continue;
    if (const auto when = growth.renderedAtMs(*heard)) heardMs.push_back(*when - m.ms);
    if (c.cut && std::any_of(x.begin() + static_cast<std::ptrdiff_t>(*heard), x.begin() + static_cast<std::ptrdiff_t>(until), loud))
      ++soundAgain;
  }
  std::string all;
  for (double d : heardMs) all += fmt(" %.1f", d);
  progress(name + " (ms):" + all);
  const Stats s = statsOf(heardMs);
  std::string value = s.count > 0 ? fmt("%.1f / %.1f (%.0f runs)", s.median, s.max, s.count) : "none";
  if (soundAgain > 0) value += fmt(", sound came back after %.0f of the cuts", soundAgain);
  results.row(name + " (median / max ms)", value + "; " + stream->describe(), "-", std::nullopt);
  return s.count > 0 ? std::optional<double>(s.median) : std::nullopt;
}

void floorFigure(const Options& o, Server& server, Results& results, const ProgramMedians& program) {
  useServerEnvironment(server.sound());
  // The first start is what a resting stream is read against, the second a just-stopped one,
  // the first cut the program's cuts.
  std::vector<std::optional<double>> starts, cuts;
  for (const FloorCase& c : floorCases()) (c.cut ? cuts : starts).push_back(floorCase(o, server, c, results));
  const auto nth = [](const std::vector<std::optional<double>>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::nullopt;
  };
  const auto above = [](std::optional<double> programMs, std::optional<double> floorMs) {
    return programMs && floorMs ? fmt("%+.1f ms", *programMs - *floorMs) : std::string("unknown");
  };
  results.row(server.label() + "program's medians above the floor's (corked starts; a cut at the read index)",
              "resting " + above(program.resting, nth(starts, 0)) + ", just stopped " +
                  above(program.justStopped, nth(starts, 1)) + ", key->silence " + above(program.cut, nth(cuts, 0)),
              "-", std::nullopt);
}

// ---- main ----

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> parts;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atof(v) > 0 ? std::atof(v) : fallback;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  o.self = argv[0];
  o.seconds = envNumber("BENCH_CPU_SECONDS", 60);
  o.runs = static_cast<int>(envNumber("BENCH_LATENCY_RUNS", 10));
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--only" && hasValue) {
      o.only = splitList(argv[++i]);
    } else if (a == "--servers" && hasValue) {
      o.servers.clear();
      for (const std::string& s : splitList(argv[++i])) {
        if (s == "pulseaudio") o.servers.push_back(SoundServerKind::PulseAudio);
        else if (s == "pipewire") o.servers.push_back(SoundServerKind::PipeWire);
        else return std::nullopt;
      }
    } else if (a == "--seconds" && hasValue) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--runs" && hasValue) {
      o.runs = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-') {
      positional.push_back(a);
    } else {
      return std::nullopt;
    }
  }
  if (positional.size() != 2 || o.seconds <= 0 || o.runs <= 0) return std::nullopt;
  o.program = positional[0];
  o.renderer = positional[1];
  return o;
}

bool wanted(const Options& o, const std::string& figure) {
  return o.only.empty() || std::find(o.only.begin(), o.only.end(), figure) != o.only.end();
}

std::string repeatCommand(const Options& o, SoundServerKind kind, const std::string& figure) {
  const std::string server = kind == SoundServerKind::PipeWire ? "pipewire" : "pulseaudio";
  std::string env = figure == "latency" ? "BENCH_LATENCY_RUNS=" + std::to_string(o.runs)
                                        : "BENCH_CPU_SECONDS=" + fmt("%.0f", o.seconds);
  return env + " " + o.self + " " + o.program + " " + o.renderer + " --servers " + server + " --only " + figure;
}

int run(const Options& o) {
  Results results;
  for (const SoundServerKind kind : o.servers) {
    Server server(kind);
    const std::string l = server.label();
    progress(l + "starting the server");
    if (auto why = server.start()) {
      progress(l + "skipped: " + *why);
      const bool noPipeWire = kind == SoundServerKind::PipeWire && why->starts_with("no PipeWire");
      results.row(l + "all figures", noPipeWire ? "skipped: no PipeWire" : "skipped: " + *why, "-",
                  noPipeWire ? std::nullopt : std::optional<bool>(false));
      continue;
    }
    // The latency runs record the monitor; the CPU and idle runs must not have that recorder.
    if (wanted(o, "cpu")) {
      cpuFigure(o, server, results);
      results.command(l + "cpu", repeatCommand(o, kind, "cpu"));
    }
    if (wanted(o, "latency")) {
      const ProgramMedians program = latencyFigure(o, server, results);
      server.sound().stopRecording();
      // What the server allows, beside the program's figures.
      floorFigure(o, server, results, program);
      results.command(l + "latency", repeatCommand(o, kind, "latency"));
    }
    if (wanted(o, "idle")) {
      idleFigure(o, server, results);
      noServerFigure(o, server, results);  // the last: it ends the server
      results.command(l + "idle", repeatCommand(o, kind, "idle"));
    }
  }
  results.printCommands();
  return 0;
}

}  // namespace
}  // namespace speakerfx_bench

int main(int argc, char** argv) {
  const auto options = speakerfx_bench::parse(argc, argv);
  if (!options) {
    std::fputs("usage: live_server_figures PROGRAM RENDERER [--servers pulseaudio,pipewire]\n"
               "                           [--only cpu,latency,idle] [--seconds S] [--runs N]\n",
               stderr);
    return 2;
  }
  for (const std::string& exe : {options->program, options->renderer})
    if (::access(exe.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "live_server_figures: %s: not an executable\n", exe.c_str());
      return 2;
    }
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return speakerfx_bench::run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live_server_figures: %s\n", e.what());
    return 1;
  }
}
