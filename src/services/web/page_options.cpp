#include "services/web/page_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "services/synth/speaker_pipeline.h"

namespace sfx {

namespace {

std::optional<long long> wholeIn(std::string_view text, long long low, long long high) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

// Emscripten's C++ library has no from_chars for doubles.
std::optional<Micros> secondsIn(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const double seconds = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !(seconds >= 0.0 && seconds <= 3600.0)) return std::nullopt;
  return static_cast<Micros>(std::llround(seconds * kMicrosPerSecond));
}

}  // namespace

Result<PageOptions> parsePageOptions(std::span<const std::string_view> args) {
  PageOptions o;
  PageCapture capture;
  bool render = false;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view name = args[i];
    if (i + 1 >= args.size()) return Error{quoted(name) + " needs a value"};
    const std::string_view value = args[i + 1];
    if (name == "--rate") {
      const auto rate = wholeIn(value, kMinSampleRateHz, kMaxSampleRateHz);
      if (!rate) return Error{"--rate: " + quoted(value) + " is not a sample rate the speaker can run at"};
      o.sampleRateHz = static_cast<int>(*rate);
    } else if (name == "--speaker") {
      auto speaker = parseSpeakerModel(value);
      if (!speaker) return speaker.error();
      o.voice.speaker = speaker.value();
    } else if (name == "--volume") {
      auto volume = parseVolumePercent(value);
      if (!volume) return volume.error();
      o.voice.volumePercent = volume.value();
    } else if (name == "--render") {
      render = true;
      capture.effect = std::string(value);
    } else if (name == "--seed") {
      const auto seed = wholeIn(value, 0, 65535);
      if (!seed) return Error{"--seed: " + quoted(value) + " is not a number from 0 to 65535"};
      capture.seed = static_cast<std::int32_t>(*seed);
    } else if (name == "--key-at") {
      const auto keyAtUs = secondsIn(value);
      if (!keyAtUs) return Error{"--key-at: " + quoted(value) + " is not a time in seconds"};
      capture.keyAtUs = *keyAtUs;
    } else {
      return Error{quoted(name) + " is not an option of the page"};
    }
  }
  if (render) o.capture = capture;
  return o;
}

}  // namespace sfx
