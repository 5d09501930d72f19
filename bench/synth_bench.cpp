// The speaker pipeline's costs: a level change (one step kernel added), and
// rendering a steady tone with each voice, reported as seconds of audio per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <optional>
#include <random>
#include <vector>

#include "services/synth/speaker_pipeline.h"

// Benchmarks keep their own names out of the program's namespace.
namespace speakerfx_bench {
namespace {

using namespace sfx;

constexpr int kRate = 48000;

// Retunes at random times; divisors low enough (tones of 18-60 Hz) that
// almost every level change is a retune, not a wave edge.
void BM_RetuneAtRandomTimes(benchmark::State& state) {
  constexpr int kChanges = 1'000'000;
  std::mt19937 random(1);
  std::vector<Micros> times(kChanges);
  std::vector<std::uint16_t> divisors(kChanges);
  Micros t = 0;
  for (int i = 0; i < kChanges; ++i) {
    t += std::uniform_int_distribution<Micros>(1, 200)(random);
    times[static_cast<std::size_t>(i)] = t;
    // Alternate silence and tone so each call makes a level change.
    divisors[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(20000 + random() % 40000);
  }
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(t * kRate / 1'000'000 + 1024));
  std::int64_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SpeakerPipeline synth(kRate, VoiceSettings{SpeakerModel::Ideal, 100});  // building the kernel table is not a level change
    out.clear();
    state.ResumeTiming();
    for (int i = 0; i < kChanges; ++i) {
      const bool on = i % 2 == 0;
      synth.setDivisor(times[static_cast<std::size_t>(i)],
                       on ? std::optional<std::uint16_t>(divisors[static_cast<std::size_t>(i)]) : std::nullopt);
    }
    synth.finish(t + 1000, out);
    benchmark::DoNotOptimize(out.data());
    changes += kChanges;
  }
  state.SetItemsProcessed(changes);
  state.counters["ns_per_change"] = benchmark::Counter(static_cast<double>(changes) * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RetuneAtRandomTimes)->Unit(benchmark::kMillisecond);

// A steady tone rendered in 10 ms blocks, as the live audio path does.
void BM_SteadyTone(benchmark::State& state) {
  const auto divisor = static_cast<std::uint16_t>(state.range(0));
  const VoiceSettings voice{state.range(1) == 0 ? SpeakerModel::Ideal : SpeakerModel::Pc, 100};
  state.SetLabel(std::to_string(std::lround(1193181.0 / divisor)) + " Hz, " + (state.range(1) == 0 ? "ideal" : "pc"));
  constexpr Micros kSecondsOfAudio = 10;
  std::vector<std::int16_t> out;
  out.reserve(1024);
  std::int64_t samples = 0;
  for (auto _ : state) {
    SpeakerPipeline synth(kRate, voice);
    synth.setDivisor(0, divisor);
    for (Micros t = 10'000; t <= kSecondsOfAudio * 1'000'000; t += 10'000) {
      out.clear();
      synth.renderUntil(t, out);
      benchmark::DoNotOptimize(out.data());
    }
    samples += synth.samplesRendered();
  }
  state.SetItemsProcessed(samples);
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
// 440 Hz, 19.2 kHz, and 33 kHz (an edge every 0.7 samples, as in Low noise).
BENCHMARK(BM_SteadyTone)->ArgsProduct({{2712, 62, 36}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace speakerfx_bench
