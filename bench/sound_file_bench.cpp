// Sound files: how fast each format takes a minute of a rendered effect
// (seconds of audio per CPU second), and what the trace-only pass that
// learns a render's length costs next to the render itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "render/render_effect.h"
#include "render/render_length.h"
#include "services/files/sound_file.h"

// Benchmarks keep their own names out of the program's namespace.
namespace speakerfx_bench {
namespace {

using namespace sfx;

constexpr int kRateHz = 48000;

const std::vector<std::int16_t>& aMinuteOfJungle() {
  static const std::vector<std::int16_t> samples = [] {
    std::vector<std::int16_t> out;
    const SampleSink sink = [&out](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); };
    renderEffect(*findEffect("jungle"), RenderRequest{kRateHz, 1, 60 * kMicrosPerSecond, VoiceSettings{}}, nullptr,
                 &sink);
    return out;
  }();
  return samples;
}

struct Case {
  SoundFormat format;
  SampleBits bits;
};
constexpr Case kCases[] = {
    {SoundFormat::Wav, SampleBits::Int16},  {SoundFormat::Wav, SampleBits::Float32},
    {SoundFormat::Flac, SampleBits::Int16}, {SoundFormat::Flac, SampleBits::Int24},
    {SoundFormat::Ogg, SampleBits::Int16},  {SoundFormat::Opus, SampleBits::Int16},
    {SoundFormat::Aiff, SampleBits::Int16}, {SoundFormat::Au, SampleBits::Int24},
    {SoundFormat::Raw, SampleBits::Int16},
};

void BM_WriteFormat(benchmark::State& state) {
  const Case& c = kCases[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(formatName(c.format)) + " " + std::string(bitsName(c.bits)));
  const std::vector<std::int16_t>& samples = aMinuteOfJungle();
  const std::string path = (std::filesystem::temp_directory_path() / ("sound_file_bench." + std::to_string(::getpid()) +
                                                                      "." + std::string(formatName(c.format))))
                               .string();
  const SoundSpec spec{c.format, c.bits, kRateHz, samples.size()};
  double audioSeconds = 0;
  for (auto _ : state) {
    auto file = SoundFile::create(path, spec);
    if (!file) {
      state.SkipWithError(file.error().message.c_str());
      break;
    }
    for (std::size_t at = 0; at < samples.size(); at += 16384)
      file.value().append(std::span(samples).subspan(at, std::min<std::size_t>(16384, samples.size() - at)));
    if (!file.value().commit()) state.SkipWithError("commit failed");
    audioSeconds += static_cast<double>(samples.size()) / kRateHz;
  }
  std::filesystem::remove(path);
  // Not "x_realtime": the render's target does not apply to an encoder.
  state.counters["written_x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteFormat)->DenseRange(0, static_cast<int>(std::size(kCases)) - 1)->Unit(benchmark::kMillisecond);

// The length pass for an hour of each effect: seconds of audio it measures per CPU second.
void BM_LengthPass(benchmark::State& state) {
  const Effect& effect = kEffects[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(effect.name));
  const RenderRequest request{kRateHz, 1, 3600 * kMicrosPerSecond, VoiceSettings{}};
  double audioSeconds = 0;
  for (auto _ : state) {
    const std::uint64_t samples = effectSamples(effect, request);
    benchmark::DoNotOptimize(samples);
    audioSeconds += static_cast<double>(samples) / kRateHz;
  }
  state.counters["measured_x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LengthPass)->DenseRange(0, static_cast<int>(kEffects.size()) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace speakerfx_bench
