#pragma once
// What the page's script passes the program: the AudioContext's rate, the
// speaker and volume of the page's controls and, for a capture, an effect
// with a scripted clock and key.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/pc/result.h"
#include "services/pc/time_units.h"
#include "services/synth/voice_settings.h"

namespace sfx {

struct PageCapture {
  std::string effect;        // the renderer's name for it
  std::int32_t seed = 0;     // what the effect's clock reads
  Micros keyAtUs = 5 * kMicrosPerSecond;  // Esc waits from then on
};

struct PageOptions {
  int sampleRateHz = 48000;
  VoiceSettings voice;
  std::optional<PageCapture> capture;  // none: the menu
};

// --rate HZ --speaker pc|ideal --volume PERCENT [--render EFFECT --seed N --key-at SECONDS]
Result<PageOptions> parsePageOptions(std::span<const std::string_view> args);

}  // namespace sfx
