/*
 * Reads the page's arguments as name and value pairs into PageOptions. Values are checked as they
 * are met, and the first bad one ends the parse with an Error. Capture settings gather in a local,
 * apart from the result, until the whole list has been read.
 */
#include "services/web/page_options.h"

#include <string>

#include "services/pc/typed_numbers.h"
#include "services/synth/speaker_pipeline.h"

namespace sfx {

namespace {

// Longest wait for the capture's key: an hour.
constexpr Micros kMaxKeyAtUs = 3600 * kMicrosPerSecond;

}  // namespace

Result<PageOptions> parsePageOptions(std::span<const std::string_view> args) {
  PageOptions o;
  PageCapture capture;
  bool render = false;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view name = args[i];
    // With an odd count the last name has no partner, so this must come before args[i + 1] is
    // read.
    if (i + 1 >= args.size()) return Error{quoted(name) + " needs a value"};
    const std::string_view value = args[i + 1];
    if (name == "--rate") {
      const auto rate = parseWhole<int>(value, kMinSampleRateHz, kMaxSampleRateHz);
      if (!rate) return Error{"--rate: " + quoted(value) + " is not a sample rate the speaker can run at"};
      o.sampleRateHz = *rate;
    } else if (isVoiceOption(name)) {
      if (auto set = setVoiceOption(name, value, o.voice); !set) return set.error();
    } else if (name == "--render") {
      render = true;
      capture.effect = std::string(value);
    } else if (name == "--seed") {
      const auto seed = parseWhole<std::int32_t>(value, 0, 65535);
      if (!seed) return Error{"--seed: " + quoted(value) + " is not a number from 0 to 65535"};
      capture.seed = *seed;
    } else if (name == "--key-at") {
      const auto keyAtUs = parseSecondsUs(value);
      // The limit is inclusive: 3600 seconds passes, anything longer is refused.
      if (!keyAtUs || *keyAtUs > kMaxKeyAtUs) return Error{"--key-at: " + quoted(value) + " is not a time in seconds"};
      capture.keyAtUs = *keyAtUs;
    } else {
      return Error{quoted(name) + " is not an option of the page"};
    }
  }
  // Deciding here lets --seed and --key-at stand before or after --render; without it they are
  // still checked, then dropped.
  if (render) o.capture = capture;
  return o;
}

}  // namespace sfx
