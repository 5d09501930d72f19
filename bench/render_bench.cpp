// Render speed: seconds of audio made per second of CPU, for each effect and
// for all nine in a row (the --all case), with each speaker voice. A looping
// effect plays 5 s to its key; a one-shot effect plays to its end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

#include "render/render_effect.h"

// Benchmarks keep their own names out of the program's namespace.
namespace speakerfx_bench {
namespace {

using namespace sfx;

constexpr int kRateHz = 48000;
constexpr std::int32_t kSeed = 1;

// Argument 1 of each benchmark: which voice.
constexpr VoiceSettings kVoices[] = {{SpeakerModel::Ideal, 100}, {SpeakerModel::Pc, 100}};
constexpr const char* kVoiceNames[] = {"ideal", "pc"};

// Renders one effect, discarding its samples; returns the seconds of audio.
double renderOnce(const Effect& effect, const VoiceSettings& voice) {
  std::int64_t samples = 0;
  const SampleSink sink = [&samples](std::span<const std::int16_t> s) {
    benchmark::DoNotOptimize(s.data());
    samples += static_cast<std::int64_t>(s.size());
  };
  renderEffect(effect, RenderRequest{kRateHz, kSeed, keyTimeFor(effect, std::nullopt), voice}, nullptr, &sink);
  return static_cast<double>(samples) / kRateHz;
}

void reportAudio(benchmark::State& state, double audioSeconds) {
  // A rate counter divides by CPU time: seconds of audio per CPU second, i.e. times real time.
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  state.counters["audio_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kAvgIterations);
}

void BM_RenderEffect(benchmark::State& state) {
  const Effect& effect = kEffects[static_cast<std::size_t>(state.range(0))];
  const auto voice = static_cast<std::size_t>(state.range(1));
  state.SetLabel(std::string(effect.name) + ", " + kVoiceNames[voice]);
  double audioSeconds = 0;
  for (auto _ : state) audioSeconds += renderOnce(effect, kVoices[voice]);
  reportAudio(state, audioSeconds);
}
BENCHMARK(BM_RenderEffect)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(kEffects.size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_RenderAllNine(benchmark::State& state) {
  const auto voice = static_cast<std::size_t>(state.range(0));
  state.SetLabel(kVoiceNames[voice]);
  double audioSeconds = 0;
  for (auto _ : state)
    for (const Effect& effect : kEffects) audioSeconds += renderOnce(effect, kVoices[voice]);
  reportAudio(state, audioSeconds);
}
BENCHMARK(BM_RenderAllNine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The trace alone (--events without a WAV): the machine without the synthesiser.
void BM_TraceOnlyAllNine(benchmark::State& state) {
  std::int64_t events = 0;
  double virtualSeconds = 0;
  struct Counting final : TraceSink {
    std::int64_t* count;
    void record(const TraceEvent& e) override {
      benchmark::DoNotOptimize(e.atUs);
      ++*count;
    }
  } sink;
  sink.count = &events;
  for (auto _ : state)
    for (const Effect& effect : kEffects) {
      const RenderResult r = renderEffect(
          effect, RenderRequest{kRateHz, kSeed, keyTimeFor(effect, std::nullopt), VoiceSettings{}}, &sink, nullptr);
      virtualSeconds += static_cast<double>(r.endUs) / 1e6;
    }
  state.counters["x_realtime"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceOnlyAllNine)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace speakerfx_bench
