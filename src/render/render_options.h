#pragma once
// The renderer's command line: what to render, where to, and how.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "effects/effect_table.h"
#include "services/files/sound_format.h"
#include "services/pc/result.h"
#include "services/pc/time_units.h"
#include "services/synth/speaker_pipeline.h"
#include "services/synth/voice_settings.h"

namespace sfx {

enum class RenderMode { Effect, Tone, All, Help, Version };

struct RenderOptions {
  RenderMode mode = RenderMode::Help;
  const Effect* effect = nullptr;          // Effect mode
  std::optional<std::string> soundPath;    // Effect and Tone modes; "-" is standard output; none: no sound
  std::optional<std::string> eventsPath;   // Effect mode; "-" is standard output
  std::string allDir;                      // All mode
  std::optional<std::uint16_t> seed;       // none: the real clock
  std::optional<Micros> keyAtUs;           // none: the effect kind's default
  std::uint16_t toneHz = 0;                // Tone mode
  Micros toneUs = 0;                       // Tone mode
  int sampleRateHz = kDefaultSampleRateHz;
  VoiceSettings voice;
  SoundFormat format = SoundFormat::Wav;  // from --format, else the file's extension
  SampleBits bits = SampleBits::Int16;
  bool quiet = false;  // no progress bar
};

// Longest time accepted for --key-at and --seconds: a day. The format may
// hold less; that is known once the render's length is.
constexpr Micros kMaxSecondsUs = 86400 * kMicrosPerSecond;

// Parses the arguments after the program name. On failure: one line saying
// what is wrong, without the program name.
Result<RenderOptions> parseRenderOptions(std::span<const std::string_view> args);

std::string renderUsage();

// Where --all puts one effect: DIR/EFFECT.EXT.
std::string allPathFor(const std::string& dir, const Effect& effect, SoundFormat format = SoundFormat::Wav);

}  // namespace sfx
