#pragma once
// The terminal program's command line.
#include <span>
#include <string>
#include <string_view>

#include "services/pc/result.h"
#include "services/synth/voice_settings.h"

namespace sfx {

enum class ProgramMode { Menu, Help, Version };

struct ProgramOptions {
  ProgramMode mode = ProgramMode::Menu;
  VoiceSettings voice;
};

// The arguments after the program's name. On failure: one line saying what is
// wrong, without the program's name.
Result<ProgramOptions> parseProgramOptions(std::span<const std::string_view> args);

std::string programUsage();

}  // namespace sfx
