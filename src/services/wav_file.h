#pragma once
// 16-bit PCM mono WAV files, written so that no half-written file is ever left.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sfx {

// The complete file image: the 44-byte RIFF/WAVE header, then the samples little-endian.
std::vector<std::uint8_t> wavFileBytes(int sampleRateHz, std::span<const std::int16_t> samples);

// Writes to a temporary name in the same folder, then renames it over `path`.
// Returns an error message, or nothing on success.
std::optional<std::string> writeWavFile(const std::string& path, int sampleRateHz,
                                        std::span<const std::int16_t> samples);

}  // namespace sfx
