// Live figures of the terminal program, measured from outside the way a user's
// terminal sees it: time to the first drawn menu, CPU and wake-ups while the menu
// waits and while each effect plays, and the delay from a key to silence at the
// audio device (SDL's disk driver writing a file at real-time pace).
//
// Not a Google Benchmark: the program runs in its own pseudo-terminal, 80x25.
//
//   live_figures PROGRAM [--only startup,idle,play,silence] [--runs N]
//                [--drivers disk,dummy,none] [--seconds S]
//
// Progress goes to standard error; results go to standard output as
// tab-separated lines: "row NAME VALUE TARGET VERDICT" and "cmd FIGURE COMMAND".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "disk_audio.h"
#include "pty_session.h"
#include "read_file.h"
#include "services/keys/key_decoder.h"
#include "temp_dir.h"
#include "latency_stats.h"
#include "thread_usage.h"
#include "wav_reader.h"

// Benchmarks keep their own names out of the program's namespace.
namespace speakerfx_bench {
namespace {

using namespace sfx;

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr std::string_view kBottomRight = "\xe2\x94\x98";  // the box's last cell, U+2518
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kEnter = "\r";
constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kSpace = " ";
constexpr int kMenuEntries = 10;  // nine effects and Exit
constexpr int kDiskBlockBytes = 512 * 2;  // one device period of 16-bit mono
constexpr int kBytesPerSecond = 48000 * 2;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void progress(const std::string& line) { std::fprintf(stderr, "live_figures: %s\n", line.c_str()); }

// ---- the program in a pseudo-terminal ----

// An 80x25 session of the program, its output read about once a millisecond
// (the silence figure watches a file grow meanwhile).
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& env) : session_(optionsFor(program, env)) {}

  pid_t pid() const { return session_.pid(); }
  const std::string& output() const { return session_.transcript(); }
  bool running() const { return session_.running(); }
  void send(std::string_view bytes) { session_.send(bytes); }

  // Called about once a millisecond while pumping.
  void onTick(std::function<void()> tick) { tick_ = std::move(tick); }

  // Drains the program's output until done() or the deadline; true if done().
  bool pumpUntil(Clock::time_point deadline, const std::function<bool()>& done) {
    const auto left = std::max(Ms(0), std::chrono::duration_cast<Ms>(deadline - Clock::now()));
    return session_.waitFor(
        [&](const test::Screen&) {
          if (tick_) tick_();
          return done();
        },
        left);
  }
  void pumpFor(Ms span) {
    pumpUntil(Clock::now() + span, [] { return false; });
  }

  // Waits for the program to end; false if it did not within the timeout.
  bool waitExit(Ms timeout) { return session_.waitExit(timeout).has_value(); }

 private:
  static test::SessionOptions optionsFor(const std::string& program, const std::vector<std::string>& env) {
    test::SessionOptions options;
    options.argv = {program};
    options.env = env;
    options.pollRound = Ms(1);
    return options;
  }

  test::PtySession session_;
  std::function<void()> tick_;
};

// ---- what /proc says about the program's threads ----

struct Usage {
  double mainCpuPercent = 0;
  double totalCpuPercent = 0;
  double mainWakeupsPerS = 0;
  std::int64_t mainWakeups = 0;
  std::string others;  // other threads: name cpu% wake-ups/s
};

UsageCount sampleProcess(pid_t pid) { return countUsage({pid}); }

// The main thread, and the process with all its threads, between two counts.
Usage usageBetween(pid_t pid, const UsageCount& a, const UsageCount& b) {
  Usage u;
  const std::vector<ProcessUse> uses = speakerfx_bench::usageBetween(a, b);
  if (uses.empty()) return u;
  u.totalCpuPercent = uses.front().cpuPercent;
  std::string others;
  for (const ThreadUse& t : uses.front().threads) {
    if (t.tid == pid) {
      u.mainCpuPercent = t.cpuPercent;
      u.mainWakeupsPerS = t.wakeupsPerS;
    } else {
      char line[160];
      std::snprintf(line, sizeof line, "%s%s %.2f%% %.0f/s", others.empty() ? "" : ", ", t.name.c_str(), t.cpuPercent,
                    t.wakeupsPerS);
      others += line;
    }
  }
  u.others = others;
  // The count itself, not a rate: the menu waiting must not wake once.
  const auto mainWakeups = [pid](const UsageCount& c) -> std::int64_t {
    if (c.processes.empty()) return 0;
    const auto t = c.processes.front().threads.find(pid);
    return t != c.processes.front().threads.end() ? t->second.wakeups : 0;
  };
  u.mainWakeups = mainWakeups(b) - mainWakeups(a);
  return u;
}

// The main thread blocked in poll(): the menu waits for a key.
bool menuWaits(pid_t pid) {
  const std::string s = test::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
  const long nr = std::atol(s.c_str());
  return !s.empty() && s[0] != 'r' && (nr == 7 || nr == 271);  // poll, ppoll (x86-64)
}

// Seen in poll() on 15 looks 2 ms apart: a non-blocking key test never lasts that long.
bool waitForMenu(Child& child, Ms timeout) {
  int streak = 0;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!child.running()) return false;
    streak = menuWaits(child.pid()) ? streak + 1 : 0;
    if (streak >= 15) return true;
    child.pumpFor(Ms(2));
  }
  return false;
}

bool waitForDraw(Child& child, Ms timeout) {
  const bool drawn = child.pumpUntil(Clock::now() + timeout, [&] {
    return child.output().find(kBottomRight) != std::string::npos || !child.running();
  });
  return drawn && child.output().find(kBottomRight) != std::string::npos;
}

// ---- options, results ----

struct Options {
  std::string self;  // how this measurer was called, for the commands that repeat a figure
  std::string program;
  std::vector<std::string> only;
  int runs = 0;  // 0: each figure's default
  std::vector<std::string> drivers = {"disk", "none"};
  double seconds = 3.0;
};

// The program's audio: SDL's disk driver into the file, the dummy driver, or a
// driver that is not there (the silent fallback).
std::vector<std::string> withAudio(const std::string& driver, const std::string& diskFile) {
  if (driver == "disk") return test::diskAudio(diskFile);
  const std::string name = driver == "dummy" ? "dummy" : "speakerfx-no-such-driver";
  return {"SDL_AUDIODRIVER=" + name, "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"};
}

class Results {
 public:
  void row(const std::string& name, const std::string& value, const std::string& target, std::optional<bool> ok) {
    rows_.push_back(name + "\t" + value + "\t" + target + "\t" + (ok ? (*ok ? "ok" : "MISSED") : "-"));
  }
  void command(const std::string& figure, const std::string& cmd) { cmds_.push_back(figure + "\t" + cmd); }
  void print() const {
    for (const std::string& r : rows_) std::printf("row\t%s\n", r.c_str());
    for (const std::string& c : cmds_) std::printf("cmd\t%s\n", c.c_str());
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> rows_, cmds_;
};

std::string fmt(const char* format, double a, double b = 0) {
  char s[96];
  std::snprintf(s, sizeof s, format, a, b);
  return s;
}


std::string selfCommand(const Options& o, const std::string& figure, const std::string& extra = "") {
  return o.self + " " + o.program + " --only " + figure + extra;
}

// ---- figure 1: start to the first drawn menu ----

void startupFigure(const Options& o, Results& results) {
  const int runs = o.runs > 0 ? o.runs : 20;
  std::vector<double> drawMs, quitMs;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    Child child(o.program, withAudio("disk", "/dev/null"));
    if (!waitForDraw(child, Ms(3000))) {
      ++failures;
      continue;
    }
    drawMs.push_back(msBetween(start, Clock::now()));
    if (!waitForMenu(child, Ms(3000))) continue;
    const auto quit = Clock::now();
    child.send("q");
    if (child.waitExit(Ms(3000))) quitMs.push_back(msBetween(quit, Clock::now()));
    else ++failures;
  }
  const Stats d = statsOf(drawMs), q = statsOf(quitMs);
  progress("startup: " + std::to_string(d.count) + " draws, " + std::to_string(failures) + " failures");
  const auto medianMax = [](const Stats& s) { return s.count > 0 ? fmt("%.1f / %.1f", s.median, s.max) : "none"; };
  results.row("start to first drawn menu (median/max ms)", medianMax(d) + fmt(" (%.0f runs)", runs), "<= 100 ms",
              d.count == runs && d.max <= 100.0);
  results.row("q to exit (median/max ms)", medianMax(q), "-", std::nullopt);
  results.command("startup", selfCommand(o, "startup", " --runs " + std::to_string(runs)));
}

// ---- figure 2: the menu waiting ----

void idleFigure(const Options& o, Results& results) {
  const auto window = Ms(static_cast<int>(o.seconds * 1000));
  for (const std::string& driver : o.drivers) {
    Child child(o.program, withAudio(driver, "/dev/null"));
    if (!waitForDraw(child, Ms(3000)) || !waitForMenu(child, Ms(5000))) {
      results.row("menu waits [" + driver + "]", "no menu", "-", false);
      continue;
    }
    const UsageCount a = sampleProcess(child.pid());
    child.pumpFor(window);
    const Usage u = usageBetween(child.pid(), a, sampleProcess(child.pid()));
    progress("idle [" + driver + "]: main " + fmt("%.3f%%", u.mainCpuPercent) + ", " +
             std::to_string(u.mainWakeups) + " wake-ups; others: " + u.others);
    results.row("menu waits [" + driver + "]: main thread wake-ups in " + fmt("%.0f s", o.seconds),
                std::to_string(u.mainWakeups), "0", u.mainWakeups == 0);
    results.row("menu waits [" + driver + "]: CPU main / process", fmt("%.3f%% / %.3f%%", u.mainCpuPercent, u.totalCpuPercent),
                "-", std::nullopt);
    if (!u.others.empty()) results.row("menu waits [" + driver + "]: other threads", u.others, "-", std::nullopt);
    child.send("q");
    child.waitExit(Ms(3000));
  }
  results.command("idle", selfCommand(o, "idle"));
}

// ---- figure 3: each effect playing ----

struct EffectEntry {
  const char* name;
  bool oneShot;
};
constexpr EffectEntry kEffectsInMenu[] = {
    {"Fried Egg", false}, {"Low noise", false}, {"White Noise", false}, {"Chopper", false}, {"Zombies", false},
    {"Whoopie", true},    {"Phone", false},     {"Crash", true},        {"Jungle", false},
};

// The menu starts on the first entry and Down wraps round the ten.
void moveTo(Child& child, int& at, int entry) {
  for (; at != entry; at = (at + 1) % kMenuEntries) {
    child.send(kDown);
    child.pumpFor(Ms(10));
  }
}

void playFigure(const Options& o, Results& results) {
  const auto window = Ms(static_cast<int>(o.seconds * 1000));
  for (const std::string& driver : o.drivers) {
    std::optional<Child> child;
    int at = 0;
    for (int e = 0; e < 9; ++e) {
      const EffectEntry& effect = kEffectsInMenu[e];
      const std::string label = std::string(effect.name) + " [" + driver + "]";
      if (!child || !child->running()) {
        child.emplace(o.program, withAudio(driver, "/dev/null"));
        at = 0;
        if (!waitForDraw(*child, Ms(3000)) || !waitForMenu(*child, Ms(5000))) {
          results.row("playing [" + driver + "]", "no menu", "<= 3 %", false);
          child.reset();
          break;  // the program does not start: the other effects would not either
        }
      }
      moveTo(*child, at, e);
      child->send(kEnter);
      const pid_t pid = child->pid();
      std::optional<Usage> usage;
      if (!effect.oneShot) {
        child->pumpFor(Ms(500));
        const UsageCount a = sampleProcess(pid);
        child->pumpFor(window);
        usage = usageBetween(pid, a, sampleProcess(pid));
        child->send(kEsc);
      } else {
        // Within its run (Whoopie lasts about 2.6 s, Crash 4.5 s), with no key: a key would cut
        // it short and then quit the menu. Nothing probes the process meanwhile: reading its
        // syscall state would itself deschedule it and count as wake-ups.
        child->pumpFor(Ms(200));
        const UsageCount a = sampleProcess(pid);
        child->pumpFor(std::min(window, Ms(2000)));
        usage = usageBetween(pid, a, sampleProcess(pid));
      }
      const bool back = waitForMenu(*child, Ms(10000));
      progress("play " + label + ": main " + fmt("%.2f%%", usage->mainCpuPercent) + ", process " +
               fmt("%.2f%%", usage->totalCpuPercent) + ", main wake-ups " + fmt("%.0f/s", usage->mainWakeupsPerS) +
               "; others: " + usage->others + (back ? "" : "; NOT BACK AT THE MENU"));
      results.row("playing " + label + ": CPU main / process, main wake-ups",
                  fmt("%.2f%% / %.2f%%", usage->mainCpuPercent, usage->totalCpuPercent) +
                      fmt(", %.0f/s", usage->mainWakeupsPerS),
                  "<= 3 %", back && usage->totalCpuPercent <= 3.0);
      if (!back) child.reset();
    }
    if (child) {
      child->send("q");
      child->waitExit(Ms(3000));
    }
  }
  results.command("play", selfCommand(o, "play"));
}

// ---- figure 4: key to silence at the device ----

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// When the disk driver wrote which byte: the file's growth, seen by stat() about
// every millisecond. The driver writes through a stdio buffer; when the sizes come
// in whole buffers, the write that flushed a buffer was that of the block which
// starts at the new size. Otherwise each size is the end of the block just written.
struct GrowthLog {
  struct Point {
    double ms;  // middle of the last poll before the change and the one that saw it
    std::int64_t size;
  };
  std::vector<Point> points;
  double lastPollMs = 0;
  std::int64_t lastSize = -1;

  void poll(double nowMs, std::int64_t size) {
    if (size != lastSize && lastSize >= 0) points.push_back({(lastPollMs + nowMs) / 2, size});
    lastSize = size;
    lastPollMs = nowMs;
  }
  bool buffered() const {
    for (const Point& p : points)
      if (p.size % 4096 != 0) return false;
    return !points.empty();
  }
  // The time the byte at offset was written, between the two anchors round it.
  std::optional<double> timeOfByte(std::int64_t offset) const {
    const std::int64_t shift = buffered() ? 0 : kDiskBlockBytes;
    for (std::size_t i = 1; i < points.size(); ++i) {
      const double a = static_cast<double>(points[i - 1].size - shift), b = static_cast<double>(points[i].size - shift);
      if (static_cast<double>(offset) >= a && static_cast<double>(offset) <= b && b > a)
        return points[i - 1].ms + (points[i].ms - points[i - 1].ms) * (static_cast<double>(offset) - a) / (b - a);
    }
    return std::nullopt;
  }
};

struct SilenceCase {
  int entry;
  const char* effect;
  std::string_view key;
  const char* keyName;
  double keyTestMs;  // longest distance to the effect's next key test
  // A lone Esc is known to be one only after the quiet that tells it from the
  // start of a key sequence; a one-byte key like Space is known at once.
  double keyKnownAfterMs;
};

void silenceFigure(const Options& o, Results& results) {
  const int runs = o.runs > 0 ? o.runs : 10;
  const SilenceCase cases[] = {
      {0, "Fried Egg", kEsc, "Esc", 0.3, kLoneEscTimeoutMs},
      {0, "Fried Egg", kSpace, "Space", 0.3, 0},
      {2, "White Noise", kEsc, "Esc", 12, kLoneEscTimeoutMs},
      {2, "White Noise", kSpace, "Space", 12, 0},
      {6, "Phone", kEsc, "Esc", 45, kLoneEscTimeoutMs},
  };
  for (const SilenceCase& c : cases) {
    const std::string label = std::string(c.effect) + ", " + c.keyName;
    const test::TempDir dir("speakerfx-live");
    const std::string raw = (dir / "audio.raw").string();
    std::ofstream(raw, std::ios::binary).close();  // there from the start, as the growth log expects
    Child child(o.program, withAudio("disk", raw));
    if (!waitForDraw(child, Ms(3000)) || !waitForMenu(child, Ms(5000))) {
      results.row("key to silence [" + label + "]", "no menu", "-", false);
      continue;
    }
    const auto origin = Clock::now();
    GrowthLog log;
    child.onTick([&] { log.poll(msBetween(origin, Clock::now()), fileSize(raw)); });
    int at = 0;
    moveTo(child, at, c.entry);
    std::vector<double> latencies;
    std::uint32_t jitter = 12345;
    for (int run = 0; run < runs && child.running(); ++run) {
      log.points.clear();
      const std::int64_t startSize = std::max<std::int64_t>(fileSize(raw), 0);
      child.send(kEnter);
      jitter = jitter * 1103515245u + 12345u;
      child.pumpFor(Ms(700 + static_cast<int>((jitter >> 16) % 300)));  // lands the key at varied phases
      child.send(c.key);
      const double keyMs = msBetween(origin, Clock::now());
      child.pumpFor(Ms(450));
      const std::int64_t endSize = log.lastSize;
      const bool back = waitForMenu(child, Ms(3000));
      if (!back || endSize <= startSize) {
        progress("silence " + label + ": run " + std::to_string(run) + " did not come back");
        break;
      }
      // The last sounding sample; what follows it is silent to the end of the window.
      std::vector<std::int16_t> samples = test::readRawSamples(raw, static_cast<std::size_t>(startSize / 2));
      samples.resize(std::min(samples.size(), static_cast<std::size_t>((endSize - startSize) / 2)));
      std::size_t last = samples.size();
      while (last > 0 && samples[last - 1] == 0) --last;
      const std::int64_t silentFrom = startSize + 2 * static_cast<std::int64_t>(last);
      const std::optional<double> silentMs = log.timeOfByte(silentFrom);
      if (last == 0 || !silentMs || endSize - silentFrom < kBytesPerSecond / 5) {
        progress("silence " + label + ": run " + std::to_string(run) + " had no lasting silence after sound");
        continue;
      }
      latencies.push_back(*silentMs - keyMs);
    }
    const Stats s = statsOf(latencies);
    std::ostringstream all;
    for (double l : latencies) all << fmt(" %.1f", l);
    progress("silence " + label + " (ms):" + all.str() + (log.buffered() ? " [buffered writes]" : ""));
    const double limit = 30.0 + c.keyTestMs + c.keyKnownAfterMs;
    const std::string rule = c.keyKnownAfterMs > 0 ? " ms (30 + next key test + lone-Esc wait)" : " ms (30 + next key test)";
    results.row("key to silence [" + label + "] (median/max ms)",
                s.count > 0 ? fmt("%.1f / %.1f", s.median, s.max) + fmt(" (%.0f runs)", s.count) : "none",
                "<= " + fmt("%.1f", limit) + rule, s.count == runs && s.max <= limit);
  }
  results.command("silence", selfCommand(o, "silence", " --runs " + std::to_string(runs)));
}

// ---- main ----

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> parts;
  std::istringstream in(s);
  std::string part;
  while (std::getline(in, part, ','))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  o.self = argv[0];
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--only" && hasValue) o.only = splitList(argv[++i]);
    else if (a == "--runs" && hasValue) o.runs = std::atoi(argv[++i]);
    else if (a == "--drivers" && hasValue) o.drivers = splitList(argv[++i]);
    else if (a == "--seconds" && hasValue) o.seconds = std::atof(argv[++i]);
    else if (!a.empty() && a[0] != '-' && o.program.empty()) o.program = a;
    else return std::nullopt;
  }
  if (o.program.empty() || o.seconds <= 0 || o.runs < 0) return std::nullopt;
  return o;
}

bool wanted(const Options& o, const std::string& figure) {
  return o.only.empty() || std::find(o.only.begin(), o.only.end(), figure) != o.only.end();
}

}  // namespace
}  // namespace speakerfx_bench

int main(int argc, char** argv) {
  const std::optional<speakerfx_bench::Options> options = speakerfx_bench::parse(argc, argv);
  if (!options) {
    std::fputs("usage: live_figures PROGRAM [--only startup,idle,play,silence] [--runs N]\n"
               "                    [--drivers disk,dummy,none] [--seconds S]\n",
               stderr);
    return 2;
  }
  if (::access(options->program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "live_figures: %s: not an executable\n", options->program.c_str());
    return 2;
  }
  // A watchdog for the whole run: the children die with us (PDEATHSIG).
  ::alarm(900);
  ::signal(SIGPIPE, SIG_IGN);
  speakerfx_bench::Results results;
  try {
    if (speakerfx_bench::wanted(*options, "startup")) speakerfx_bench::startupFigure(*options, results);
    if (speakerfx_bench::wanted(*options, "idle")) speakerfx_bench::idleFigure(*options, results);
    if (speakerfx_bench::wanted(*options, "play")) speakerfx_bench::playFigure(*options, results);
    if (speakerfx_bench::wanted(*options, "silence")) speakerfx_bench::silenceFigure(*options, results);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live_figures: %s\n", e.what());
    results.print();
    return 1;
  }
  results.print();
  return 0;
}
