/*
 * Picks driver and file; the bare delay key removes an inherited one.
 */
#include "disk_audio.h"

namespace sfx::test {

std::vector<std::string> diskAudio(const std::filesystem::path& file) {
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string(), "SDL_DISKAUDIODELAY"};
}

}  // namespace sfx::test
