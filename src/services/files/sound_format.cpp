/*
 * Answers questions about the sound formats from one constant table: a format's name, the sample
 * sizes it takes, and the way back from a name or a path's extension to the format. Lookups by
 * enum go through infoOf and lookups by text scan the same rows, so names, parsing and the printed
 * list stay in step. Rates and length limits sit outside the table, in takesRate, ratesOf and
 * maxFrames, and need their own edit when a format is added.
 */
#include "services/files/sound_format.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace sfx {

namespace {

struct FormatInfo {
  SoundFormat format;
  std::string_view name;
  std::span<const SampleBits> bits;
};

constexpr SampleBits kAllBits[] = {SampleBits::Int16, SampleBits::Int24, SampleBits::Float32};
constexpr SampleBits kIntegerBits[] = {SampleBits::Int16, SampleBits::Int24};

constexpr std::array<FormatInfo, 7> kFormats = {{
    {SoundFormat::Wav, "wav", kAllBits},
    {SoundFormat::Flac, "flac", kIntegerBits},
    {SoundFormat::Ogg, "ogg", {}},
    {SoundFormat::Opus, "opus", {}},
    {SoundFormat::Aiff, "aiff", kAllBits},
    {SoundFormat::Au, "au", kAllBits},
    {SoundFormat::Raw, "raw", kAllBits},
}};

// The search result is dereferenced unchecked, so each SoundFormat value must have a row in
// kFormats.
const FormatInfo& infoOf(SoundFormat format) {
  return *std::find_if(kFormats.begin(), kFormats.end(), [format](const FormatInfo& f) { return f.format == format; });
}

// ratesOf spells the same rates out for messages; change both together.
constexpr int kOpusRatesHz[] = {8000, 12000, 16000, 24000, 48000};

// What a 32-bit size field leaves for samples once the header is counted.
constexpr std::uint64_t kSmallFileDataBytes = 0xFFFFFFFFull - 4096;
// FLAC counts samples in 36 bits.
constexpr std::uint64_t kFlacMaxFrames = (std::uint64_t{1} << 36) - 1;

}  // namespace

std::string_view formatName(SoundFormat format) { return infoOf(format).name; }

std::optional<SoundFormat> formatNamed(std::string_view name) {
  for (const FormatInfo& f : kFormats)
    if (f.name == name) return f.format;
  return std::nullopt;
}

std::optional<SoundFormat> formatOfPath(std::string_view path) {
  // The folder is cut off first, so "out.wav/take" has no extension instead of "wav/take".
  const std::size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  // A name that only begins with a dot is a hidden file: ".wav" gives none, "a.wav" gives wav.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(file.substr(dot + 1));
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "aif") return SoundFormat::Aiff;
  return formatNamed(extension);
}

std::string formatNames() {
  std::string names;
  for (const FormatInfo& f : kFormats) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

std::string_view bitsName(SampleBits bits) {
  switch (bits) {
    case SampleBits::Int16: return "16";
    case SampleBits::Int24: return "24";
    case SampleBits::Float32: return "32f";
  }
  return "?";
}

std::optional<SampleBits> bitsNamed(std::string_view name) {
  // Matching against bitsName keeps both directions in agreement; "32" without the f finds
  // nothing.
  for (SampleBits b : kAllBits)
    if (bitsName(b) == name) return b;
  return std::nullopt;
}

std::span<const SampleBits> bitsOf(SoundFormat format) { return infoOf(format).bits; }

bool takesRate(SoundFormat format, int sampleRateHz) {
  if (format != SoundFormat::Opus) return true;
  return std::find(std::begin(kOpusRatesHz), std::end(kOpusRatesHz), sampleRateHz) != std::end(kOpusRatesHz);
}

std::string_view ratesOf(SoundFormat format) {
  return format == SoundFormat::Opus ? "8000, 12000, 16000, 24000 or 48000 Hz" : "any rate";
}

int bytesPerSample(SampleBits bits) {
  switch (bits) {
    case SampleBits::Int16: return 2;
    case SampleBits::Int24: return 3;
    case SampleBits::Float32: return 4;
  }
  return 2;
}

std::optional<std::uint64_t> maxFrames(SoundFormat format, SampleBits bits) {
  switch (format) {
    case SoundFormat::Aiff:
    // At 16 bits this is 4294963199 / 2, rounded down to 2147481599 samples.
    case SoundFormat::Au: return kSmallFileDataBytes / static_cast<std::uint64_t>(bytesPerSample(bits));
    case SoundFormat::Flac: return kFlacMaxFrames;
    case SoundFormat::Wav:  // RF64 past 4 GiB
    case SoundFormat::Ogg:
    case SoundFormat::Opus:
    case SoundFormat::Raw: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace sfx
