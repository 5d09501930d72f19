#pragma once
// The sound file formats written, by name and by extension, and what each holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sfx {

enum class SoundFormat { Wav, Flac, Ogg, Opus, Aiff, Au, Raw };
// Sample sizes of the uncompressed formats; Ogg and Opus take none.
enum class SampleBits { Int16, Int24, Float32 };

struct SoundSpec {
  SoundFormat format = SoundFormat::Wav;
  SampleBits bits = SampleBits::Int16;
  int sampleRateHz = 48000;
  // The exact length to come, mono samples: a stream's header states it
  // before the first sample, and a WAV file past 4 GiB becomes RF64.
  std::uint64_t frames = 0;
};

std::string_view formatName(SoundFormat format);
std::optional<SoundFormat> formatNamed(std::string_view name);
// From the extension, any case (.aif for AIFF too); none when unknown.
std::optional<SoundFormat> formatOfPath(std::string_view path);
// "wav, flac, ogg, opus, aiff, au, raw"
std::string formatNames();

std::string_view bitsName(SampleBits bits);
std::optional<SampleBits> bitsNamed(std::string_view name);  // 16, 24, 32f
// The sizes a format takes, the first its default; empty for the compressed ones.
std::span<const SampleBits> bitsOf(SoundFormat format);
// Opus takes only some rates; the others every rate the renderer makes.
bool takesRate(SoundFormat format, int sampleRateHz);
std::string_view ratesOf(SoundFormat format);  // for messages: "8000, 12000, ..."

// The longest sound the format's sizes can describe, in samples; none when
// it is beyond any render (RF64 takes over from WAV past 4 GiB).
std::optional<std::uint64_t> maxFrames(SoundFormat format, SampleBits bits);
int bytesPerSample(SampleBits bits);

}  // namespace sfx
