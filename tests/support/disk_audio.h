#pragma once
// What a program plays, caught through SDL's disk driver into a file of raw
// signed 16-bit samples (read them with readRawSamples).
#include <filesystem>
#include <string>
#include <vector>

namespace sfx::test {

// Environment entries that send the program's audio to this file, taken at the
// pace of playing (no SDL_DISKAUDIODELAY).
std::vector<std::string> diskAudio(const std::filesystem::path& file);

}  // namespace sfx::test
