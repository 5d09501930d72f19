/*
 * Points the program's sound at a scratch file, reads the samples back and measures them. The
 * environment entries must be in place before the program starts; the samples read afterwards can
 * go straight to the tone count, which slides a window over them.
 */
#include "disk_audio.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "../spectrum.h"
#include "menu_model.h"

namespace sfx::e2e {

TempFile::TempFile(const std::string& stem)
    : path(std::filesystem::temp_directory_path() / (stem + '-' + std::to_string(::getpid()))) {}

TempFile::~TempFile() { std::filesystem::remove(path); }

std::vector<std::string> diskAudio(const std::filesystem::path& file) {
  // No SDL_DISKAUDIODELAY: the driver takes samples at the pace of playing.
  return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string(), "SDL_DISKAUDIODELAY"};
}

std::vector<std::int16_t> samplesIn(const std::filesystem::path& path, std::size_t from) {
  const std::string raw = readFile(path);
  // A start at or past the end gives no samples, and an odd last byte is dropped.
  const std::size_t count = raw.size() / 2 > from ? raw.size() / 2 - from : 0;
  std::vector<std::int16_t> samples(count);
  std::memcpy(samples.data(), raw.data() + from * 2, count * 2);
  return samples;
}

RingWindows ringWindows(std::span<const std::int16_t> x) {
  constexpr std::size_t kWindow = kRateHz * 8 / 1000, kStep = kRateHz / 1000;
  constexpr double kPresent = 2500.0;  // a full-scale quarter square's fundamental is about 10400
  RingWindows found;
  // Windows are 384 samples, 48 apart, so they overlap and one burst of tone can count several
  // times.
  for (std::size_t at = 0; at + kWindow <= x.size(); at += kStep) {
    const auto w = x.subspan(at, kWindow);
    if (sfx::test::rms(w) < 100.0) continue;
    const double high = sfx::test::toneAmplitude(w, 1500.0, kRateHz);
    const double low = sfx::test::toneAmplitude(w, 600.0, kRateHz);
    const double neither = sfx::test::toneAmplitude(w, 1050.0, kRateHz);
    // 1050 Hz lies midway between the tones, so sound spread over both fails the test. The factor
    // of 4 keeps a window from counting as both.
    if (high > kPresent && high > 4 * std::max(low, neither)) ++found.high;
    if (low > kPresent && low > 4 * std::max(high, neither)) ++found.low;
  }
  return found;
}

}  // namespace sfx::e2e
