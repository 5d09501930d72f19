#include "services/synth/voice_settings.h"

#include <charconv>
#include <string>

namespace sfx {

Result<SpeakerModel> parseSpeakerModel(std::string_view text) {
  if (text == "pc") return SpeakerModel::Pc;
  if (text == "ideal") return SpeakerModel::Ideal;
  return Error{"--speaker: " + quoted(text) + " is not a speaker (pc, ideal)"};
}

Result<int> parseVolumePercent(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < 0 || value > 100)
    return Error{"--volume: " + quoted(text) + " is not a volume from 0 to 100"};
  return value;
}

}  // namespace sfx
