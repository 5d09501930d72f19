/*
 * Works out a render's length in samples and checks it against a format's limit. effectSamples
 * runs the effect without sound, and samplesUntil converts the end time to a count that fitsFormat
 * can compare.
 */
#include "render/render_length.h"

#include <cstdio>
#include <string>

#include "services/synth/speaker_pipeline.h"

namespace sfx {

namespace {

std::string secondsText(std::uint64_t frames, int sampleRateHz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / sampleRateHz);
  return text;
}

}  // namespace

std::uint64_t samplesUntil(Micros endUs, int sampleRateHz) {
  return static_cast<std::uint64_t>(SpeakerPipeline::samplesUntilFinish(endUs, sampleRateHz));
}

std::uint64_t effectSamples(const Effect& effect, const RenderRequest& request) {
  // The real render must get the same request: its clock seconds and key time can change when the
  // effect ends.
  const RenderResult traced = renderEffect(effect, request, nullptr, nullptr);
  return samplesUntil(traced.endUs, request.sampleRateHz);
}

Status fitsFormat(std::uint64_t frames, SoundFormat format, SampleBits bits, int sampleRateHz) {
  const auto most = maxFrames(format, bits);
  // No limit means any length fits.
  if (!most || frames <= *most) return {};
  const std::string name(formatName(format));
  return Error{"too long for " + name + ": the sound lasts " + secondsText(frames, sampleRateHz) + ", and " +
               (name == "aiff" || name == "au" ? "an " : "a ") + name + " file at " + std::to_string(sampleRateHz) +
               " Hz holds at most " + secondsText(*most, sampleRateHz)};
}

}  // namespace sfx
