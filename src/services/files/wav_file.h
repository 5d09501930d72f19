#pragma once
// 16-bit PCM mono WAV files written whole from samples in memory.
#include <cstdint>
#include <span>
#include <string>

#include "services/pc/result.h"

namespace sfx {

// Writes to a temporary name in the same folder, then renames it over `path`,
// so no half-written file is ever left.
Status writeWavFile(const std::string& path, int sampleRateHz, std::span<const std::int16_t> samples);

}  // namespace sfx
