#pragma once
// How the speaker is heard, as both programs let the user choose it.
#include <string_view>

#include "services/pc/result.h"

namespace sfx {

enum class SpeakerModel {
  Pc,     // the square through a small PC speaker in its case (the default)
  Ideal,  // the band-limited square alone
};

struct VoiceSettings {
  SpeakerModel speaker = SpeakerModel::Pc;
  int volumePercent = 100;  // 0..100, after the speaker's voice
};

// "pc" or "ideal".
Result<SpeakerModel> parseSpeakerModel(std::string_view text);
// A whole number from 0 to 100.
Result<int> parseVolumePercent(std::string_view text);

// --speaker and --volume, the options every program takes for the voice.
bool isVoiceOption(std::string_view name);
// Sets in voice what the voice option `name` says (one isVoiceOption() knows).
Result<void> setVoiceOption(std::string_view name, std::string_view value, VoiceSettings& voice);

}  // namespace sfx
