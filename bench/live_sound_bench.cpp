// Figures of the terminal program against a real PulseAudio (a private server
// on a null sink, recorded from its monitor): key to silence for Space and Esc,
// CPU while the menu waits and while an effect plays, and time to sound after
// the server comes back. Each benchmark runs the program once and reports its
// figures as counters; without pulseaudio it says so and reports nothing.
//   build/bench/live_sound_bench [--benchmark_filter=KeyToSilence]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "menu_model.h"
#include "pty_session.h"
#include "pulse_server.h"

namespace sfx::e2e {
namespace {

constexpr double kSamplesPerMs = 48.0;
constexpr int kWhiteNoiseRow = 7;

double msSince(PulseClock::time_point origin) {
  return std::chrono::duration<double, std::milli>(PulseClock::now() - origin).count();
}

bool loudSample(std::int16_t v) { return v > 1000 || v < -1000; }

// When the recorder wrote which sample: the file's growth, seen about every
// millisecond. The last sample of each chunk was rendered as the chunk came;
// earlier ones one sample duration apart before it.
struct Growth {
  std::vector<std::pair<double, std::size_t>> points;  // ms, samples in the file
  std::optional<double> renderedAtMs(std::size_t sample) const {
    for (const auto& [ms, size] : points)
      if (size > sample) return ms - static_cast<double>(size - 1 - sample) / kSamplesPerMs;
    return std::nullopt;
  }
};

struct Run {
  PulseServer server;
  std::optional<PtySession> session;
  MenuModel model;

  std::optional<std::string> start(bool withServer = true) {
    if (withServer)
      if (auto why = server.start()) return why;
    SessionOptions o = menuOptions(server.clientEnv());
    o.env.push_back("SDL_AUDIODRIVER=pulseaudio");
    session.emplace(o);
    if (!menuShown(*session, model)) return "no menu";
    return std::nullopt;
  }
  void toWhiteNoise() {
    session->send(downs(kWhiteNoiseRow - model.highlighted));
    for (int r = model.highlighted + 1; r <= kWhiteNoiseRow; ++r) model.select(r);
    menuShown(*session, model);
  }
  bool soundWithin(std::size_t from, milliseconds timeout) {
    const auto end = PulseClock::now() + timeout;
    while (PulseClock::now() < end) {
      session->pump(milliseconds(5));
      const auto x = server.recorded(from);
      if (std::count_if(x.begin(), x.end(), loudSample) > 100) return true;
    }
    return false;
  }
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(session->pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stoll(f);
      if (i == 15) stime = std::stoll(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  void quit() {
    if (!session) return;
    session->send(" ");
    session->pump(milliseconds(100));
    session->send("q");
    session->waitExit(milliseconds(3000));
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void keyToSilence(benchmark::State& state, std::string_view key) {
  for (auto _ : state) {
    Run run;
    if (auto why = run.start()) {
      state.SkipWithError(why->c_str());
      return;
    }
    run.toWhiteNoise();
    std::vector<double> latencies;
    std::uint32_t jitter = 12345;
    for (int i = 0; i < 20; ++i) {
      run.session->send(kEnter);
      const std::size_t from = run.server.recordedSize();
      if (!run.soundWithin(from, milliseconds(2000))) continue;
      jitter = jitter * 1103515245u + 12345u;
      run.session->pump(milliseconds(300 + static_cast<int>((jitter >> 16) % 300)));
      const auto origin = PulseClock::now();
      Growth growth;
      run.session->send(key);
      const double keyMs = 0;
      while (msSince(origin) < 400) {
        run.session->pump(milliseconds(1));
        growth.points.emplace_back(msSince(origin), run.server.recordedSize());
      }
      const auto x = run.server.recorded(0);
      std::size_t last = x.size();
      while (last > from && !loudSample(x[last - 1])) --last;
      if (last == from || x.size() - last < 48 * 200) continue;  // no lasting silence
      if (auto at = growth.renderedAtMs(last)) latencies.push_back(*at - keyMs);
      menuShown(*run.session, run.model);
    }
    run.quit();
    state.counters["median_ms"] = median(latencies);
    state.counters["max_ms"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    state.counters["runs"] = static_cast<double>(latencies.size());
  }
}
BENCHMARK_CAPTURE(keyToSilence, Space, std::string_view(" "))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keyToSilence, Esc, std::string_view("\x1b"))->Iterations(1)->Unit(benchmark::kMillisecond);

void cpu(benchmark::State& state, bool playing) {
  for (auto _ : state) {
    Run run;
    if (auto why = run.start()) {
      state.SkipWithError(why->c_str());
      return;
    }
    if (playing) {
      run.toWhiteNoise();
      run.session->send(kEnter);
    }
    run.session->pump(milliseconds(1000));  // past the rest, or well into the effect
    const double before = run.cpuSeconds();
    const auto origin = PulseClock::now();
    run.session->pump(milliseconds(3000));
    state.counters["cpu_percent"] = 100.0 * (run.cpuSeconds() - before) / (msSince(origin) / 1000.0);
    run.quit();
  }
}
BENCHMARK_CAPTURE(cpu, MenuWaits, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpu, WhiteNoise, true)->Iterations(1)->Unit(benchmark::kMillisecond);

void soundAfterServerReturns(benchmark::State& state) {
  for (auto _ : state) {
    Run run;
    if (auto why = run.start()) {
      state.SkipWithError(why->c_str());
      return;
    }
    run.toWhiteNoise();
    run.session->send(kEnter);
    run.soundWithin(0, milliseconds(2000));
    std::vector<double> delays;
    for (int i = 0; i < 3; ++i) {
      run.server.kill();
      run.session->pump(milliseconds(1000));
      if (run.server.start()) break;
      // From the moment the server answers; the recorder's own start is in it: an upper bound.
      if (run.soundWithin(0, milliseconds(5000))) delays.push_back(msSince(run.server.answeredAt()));
    }
    run.quit();
    state.counters["median_ms"] = median(delays);
    state.counters["max_ms"] = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
  }
}
BENCHMARK(soundAfterServerReturns)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sfx::e2e
