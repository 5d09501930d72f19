#pragma once
// What the line after exit says about the sound, if anything went wrong with it.
#include <optional>
#include <string>

#include "services/audio/audio_output.h"

namespace sfx {

// Without the program's name; nothing when the sound was there throughout.
std::optional<std::string> audioExitLine(const AudioReport& report);

}  // namespace sfx
