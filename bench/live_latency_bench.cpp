// How the live output paces an effect against a device playing at real time:
// SDL's disk driver at its own pace (one block per block's duration), and the
// silent model. Counters: wake-ups (sleeps) per second of tone, samples of
// underrun (silence the device had to insert inside the tone), and real time
// taken per second of virtual time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "services/audio/audio_output.h"
#include "services/events/event_loop.h"
#include "services/pc/timer.h"
#include "temp_dir.h"
#include "wav_reader.h"

// Benchmarks keep their own names out of the program's namespace.
namespace speakerfx_bench {
namespace {

using namespace sfx;

constexpr Micros kToneUs = 1'000'000;
constexpr Micros kStepUs = 100;  // one key test per call, as a looping effect polls

struct Run {
  int sleeps = 0;
  double realSeconds = 0.0;
};

Run playTone(AudioOutput& output) {
  using Clock = std::chrono::steady_clock;
  Run run;
  const auto start = Clock::now();
  output.speakerChanged(0, *pitDivisorFor(1000));
  for (Micros t = kStepUs; t <= kToneUs; t += kStepUs) {
    const auto before = Clock::now();
    output.pace(t);
    if (Clock::now() - before > std::chrono::microseconds(500)) ++run.sleeps;
  }
  output.speakerChanged(kToneUs, std::nullopt);
  output.idle(kToneUs + 25);
  run.realSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

// Zeros strictly inside the tone: the device found its queue empty there.
std::int64_t underrunSamples(const std::string& path) {
  const std::vector<std::int16_t> samples = test::readRawSamples(path);
  std::size_t first = 0, last = samples.size();
  while (first < last && samples[first] == 0) ++first;
  while (last > first && samples[last - 1] == 0) --last;
  std::int64_t zeros = 0;
  for (std::size_t i = first; i < last; ++i) zeros += samples[i] == 0;
  return zeros;
}

void report(benchmark::State& state, const Run& total, int runs) {
  const double toneSeconds = static_cast<double>(kToneUs) / kMicrosPerSecond * runs;
  state.counters["wakeups_per_s"] = total.sleeps / toneSeconds;
  state.counters["real_per_virtual"] = total.realSeconds / toneSeconds;
}

void BM_DiskDeviceAtRealTime(benchmark::State& state) {
  const test::TempDir dir("speakerfx-latency");
  const std::string path = (dir / "audio.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");
  Run total;
  int runs = 0;
  std::int64_t underruns = 0;
  for (auto _ : state) {
    {
      EventLoop loop;
      std::unique_ptr<AudioOutput> output = AudioOutput::open(loop, VoiceSettings{SpeakerModel::Ideal, 100});
      if (const AudioState now = output->state(); !now.sound) {
        state.SkipWithError(now.reason.c_str());
        break;
      }
      const Run run = playTone(*output);
      total.sleeps += run.sleeps;
      total.realSeconds += run.realSeconds;
      const Micros untilUs = monotonicNowUs() + 50 * kMicrosPerMilli;  // let the tail play
      while (monotonicNowUs() < untilUs) loop.runOnce(untilUs);
    }
    underruns += underrunSamples(path);
    ++runs;
  }
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  if (runs == 0) return;
  report(state, total, runs);
  state.counters["underrun_samples"] = static_cast<double>(underruns) / runs;
}
BENCHMARK(BM_DiskDeviceAtRealTime)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SilentModel(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "nonexistent-driver", 1);
  Run total;
  int runs = 0;
  for (auto _ : state) {
    EventLoop loop;
    std::unique_ptr<AudioOutput> output = AudioOutput::open(loop, VoiceSettings{SpeakerModel::Ideal, 100});
    const Run run = playTone(*output);
    total.sleeps += run.sleeps;
    total.realSeconds += run.realSeconds;
    ++runs;
  }
  unsetenv("SDL_AUDIODRIVER");
  report(state, total, runs);
}
BENCHMARK(BM_SilentModel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace speakerfx_bench
