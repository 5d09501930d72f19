// Figures of the terminal program against a real PulseAudio (a private server
// on a null sink, recorded from its monitor): key to silence for Esc, and time
// to sound after the server comes back. Each benchmark runs the program once
// and reports its figures as counters; without pulseaudio it says so and
// reports nothing. CPU, wake-ups, Enter to sound and key to silence for Space,
// on PulseAudio and on PipeWire, are live_server_figures'.
//   build/bench/live_sound_bench [--benchmark_filter=keyToSilence]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "menu_model.h"
#include "pty_session.h"
#include "pulse_server.h"

namespace sfx::e2e {
namespace {

constexpr double kSamplesPerMs = 48.0;
constexpr int kWhiteNoiseRow = 7;

double msSince(ServerClock::time_point origin) {
  return std::chrono::duration<double, std::milli>(ServerClock::now() - origin).count();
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

  // Starts the server and the program, or marks the benchmark skipped and says so.
  bool startOrSkip(benchmark::State& state) {
    if (auto why = start()) {
      state.SkipWithError(why->c_str());
      return false;
    }
    return true;
  }
  std::optional<std::string> start() {
    if (auto why = server.start()) return why;
    SessionOptions o = menuOptions(server.clientEnv());
    o.env.push_back("SDL_AUDIODRIVER=pulseaudio");
    session.emplace(o);
    if (!menuShown(*session, model)) return "no menu";
    return std::nullopt;
  }
  void toRow(int row) {
    session->send(downs(row - model.highlighted));
    for (int r = model.highlighted + 1; r <= row; ++r) model.select(r);
    menuShown(*session, model);
  }
  bool soundWithin(std::size_t from, milliseconds timeout) {
    const auto end = ServerClock::now() + timeout;
    while (ServerClock::now() < end) {
      session->pump(milliseconds(5));
      const auto x = server.recorded(from);
      if (std::count_if(x.begin(), x.end(), loudSample) > 100) return true;
    }
    return false;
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
    if (!run.startOrSkip(state)) return;
    run.toRow(kWhiteNoiseRow);
    std::vector<double> latencies;
    std::uint32_t jitter = 12345;
    for (int i = 0; i < 20; ++i) {
      run.session->send(kEnter);
      const std::size_t from = run.server.recordedSize();
      if (!run.soundWithin(from, milliseconds(2000))) continue;
      jitter = jitter * 1103515245u + 12345u;
      run.session->pump(milliseconds(300 + static_cast<int>((jitter >> 16) % 300)));
      const auto origin = ServerClock::now();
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
BENCHMARK_CAPTURE(keyToSilence, Esc, std::string_view("\x1b"))->Iterations(1)->Unit(benchmark::kMillisecond);

void soundAfterServerReturns(benchmark::State& state) {
  for (auto _ : state) {
    Run run;
    if (!run.startOrSkip(state)) return;
    run.toRow(kWhiteNoiseRow);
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
