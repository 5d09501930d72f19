// Figures of the terminal program against a real PulseAudio (a private server
// on a null sink, recorded from its monitor): key to silence for Space and Esc,
// CPU while the menu waits and while an effect plays, and time to sound after
// the server comes back. Each benchmark runs the program once and reports its
// figures as counters; without pulseaudio it says so and reports nothing.
//   build/bench/live_sound_bench [--benchmark_filter=KeyToSilence]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
constexpr int kLowNoiseRow = 6, kWhiteNoiseRow = 7;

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
  // Time on a processor (the scheduler's count, in ns) of one thread, or of
  // all the process's threads now alive; they live as long as the run.
  double cpuSeconds(std::optional<int> tid = std::nullopt) const {
    const std::filesystem::path tasks = "/proc/" + std::to_string(session->pid()) + "/task";
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      if (tid && task.path().filename() != std::to_string(*tid)) continue;
      long long ns = 0;
      std::ifstream(task.path() / "schedstat") >> ns;
      seconds += static_cast<double>(ns) / 1e9;
    }
    return seconds;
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
BENCHMARK_CAPTURE(keyToSilence, Space, std::string_view(" "))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keyToSilence, Esc, std::string_view("\x1b"))->Iterations(1)->Unit(benchmark::kMillisecond);

// From Enter to the first loud sample the server plays, for an effect that
// starts loud at once: the menu's answer to a key.
void keyToSound(benchmark::State& state) {
  for (auto _ : state) {
    Run run;
    if (!run.startOrSkip(state)) return;
    run.toRow(kWhiteNoiseRow);
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
      // The device rests 150 ms after the sound: half the starts find it open, half resting.
      run.session->pump(milliseconds(i % 2 == 0 ? 40 + 7 * i : 400 + 7 * i));
      const std::size_t from = run.server.recordedSize();
      const auto origin = ServerClock::now();
      Growth growth;
      run.session->send(kEnter);
      std::optional<std::size_t> first;
      while (!first && msSince(origin) < 1000) {
        run.session->pump(milliseconds(1));
        growth.points.emplace_back(msSince(origin), run.server.recordedSize());
        const auto x = run.server.recorded(from);
        if (const auto loud = std::find_if(x.begin(), x.end(), loudSample); loud != x.end())
          first = from + static_cast<std::size_t>(loud - x.begin());
      }
      // The file may have grown past the last look before the sample was found.
      while (first && !growth.renderedAtMs(*first) && msSince(origin) < 1100) {
        run.session->pump(milliseconds(1));
        growth.points.emplace_back(msSince(origin), run.server.recordedSize());
      }
      if (first)
        if (auto at = growth.renderedAtMs(*first)) latencies.push_back(*at);
      run.session->send(" ");
      menuShown(*run.session, run.model);
    }
    run.quit();
    state.counters["median_ms"] = median(latencies);
    state.counters["max_ms"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    state.counters["runs"] = static_cast<double>(latencies.size());
  }
}
BENCHMARK(keyToSound)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole process, and its main thread alone (the rest is the sound system's threads).
void cpu(benchmark::State& state, std::optional<int> effectRow) {
  for (auto _ : state) {
    Run run;
    if (!run.startOrSkip(state)) return;
    if (effectRow) {
      run.toRow(*effectRow);
      run.session->send(kEnter);
    }
    run.session->pump(milliseconds(1000));  // past the rest, or well into the effect
    const int mainThread = run.session->pid();
    const double before = run.cpuSeconds(), mainBefore = run.cpuSeconds(mainThread);
    const auto origin = ServerClock::now();
    run.session->pump(milliseconds(5000));
    const double seconds = msSince(origin) / 1000.0;
    state.counters["cpu_percent"] = 100.0 * (run.cpuSeconds() - before) / seconds;
    state.counters["main_thread_percent"] = 100.0 * (run.cpuSeconds(mainThread) - mainBefore) / seconds;
    run.quit();
  }
}
BENCHMARK_CAPTURE(cpu, MenuWaits, std::nullopt)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpu, LowNoise, kLowNoiseRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpu, WhiteNoise, kWhiteNoiseRow)->Iterations(1)->Unit(benchmark::kMillisecond);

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
