/*
 * Parses the two voice options from text into VoiceSettings, handing bad input back as an Error
 * that quotes it. Callers need to ask isVoiceOption() first, since setVoiceOption() treats any
 * name but --speaker as the volume.
 */
#include "services/synth/voice_settings.h"

#include <string>

#include "services/pc/typed_numbers.h"

namespace sfx {

Result<SpeakerModel> parseSpeakerModel(std::string_view text) {
  if (text == "pc") return SpeakerModel::Pc;
  if (text == "ideal") return SpeakerModel::Ideal;
  return Error{"--speaker: " + quoted(text) + " is not a speaker (pc, ideal)"};
}

Result<int> parseVolumePercent(std::string_view text) {
  const auto value = parseWhole(text, 0, 100);
  if (!value) return Error{"--volume: " + quoted(text) + " is not a volume from 0 to 100"};
  return *value;
}

bool isVoiceOption(std::string_view name) { return name == "--speaker" || name == "--volume"; }

Result<void> setVoiceOption(std::string_view name, std::string_view value, VoiceSettings& voice) {
  if (name == "--speaker") {
    auto speaker = parseSpeakerModel(value);
    if (!speaker) return speaker.error();
    // Reached only after a successful parse, so a rejected value leaves voice as it was.
    voice.speaker = speaker.value();
  } else {
    auto volume = parseVolumePercent(value);
    if (!volume) return volume.error();
    voice.volumePercent = volume.value();
  }
  return {};
}

}  // namespace sfx
