// The length known before rendering is the length rendered: a stream's
// header and the format's limit depend on it.
#include "render/render_length.h"

#include <gtest/gtest.h>

#include <string>

namespace sfx {
namespace {

// Compares lengths worked out in advance with the number of samples a real render hands out.
// countSamples() renders without a trace and adds up block sizes, as the reference for
// effectSamples(); the tone test does the same for samplesUntil(). These lengths must match
// exactly, with no allowance for the tail. The last test checks which sample counts fitsFormat()
// refuses for a format.
std::uint64_t countSamples(const Effect& effect, const RenderRequest& request) {
  std::uint64_t count = 0;
  const SampleSink sink = [&count](std::span<const std::int16_t> s) { count += s.size(); };
  renderEffect(effect, request, nullptr, &sink);
  return count;
}

TEST(RenderLength, TheTraceAloneGivesEveryEffectsExactLength) {
  for (const Effect& effect : kEffects)
    for (const int rateHz : {8000, 44100, 48000, 192000})
      for (const std::optional<Micros> keyAtUs :
           {std::optional<Micros>{}, std::optional<Micros>{0}, std::optional<Micros>{1'234'567}}) {
        SCOPED_TRACE(std::string(effect.name) + " at " + std::to_string(rateHz) + " Hz");
        for (const SpeakerModel speaker : {SpeakerModel::Pc, SpeakerModel::Ideal}) {
          const RenderRequest request{rateHz, 7, keyAtUs, VoiceSettings{speaker, 100}};
          EXPECT_EQ(effectSamples(effect, request), countSamples(effect, request));
        }
      }
}

TEST(RenderLength, AToneIsAsLongAsItsSeconds) {
  for (const int rateHz : {8000, 22050, 48000, 192000})
    for (const Micros us : {Micros{0}, Micros{1}, Micros{999'999}, Micros{2'500'000}}) {
      std::uint64_t count = 0;
      renderTone(440, us, rateHz, [&count](std::span<const std::int16_t> s) { count += s.size(); });
      // Even 0 us and 1 us, which is far less than one sample, must agree with whatever the
      // renderer adds at the end.
      EXPECT_EQ(samplesUntil(us, rateHz), count) << us << " us at " << rateHz;
    }
}

TEST(RenderLength, TheLimitIsSaidInSeconds) {
  // 4 GiB of 16-bit samples at 48 kHz: about 44,739 s.
  EXPECT_TRUE(fitsFormat(2'000'000'000, SoundFormat::Aiff, SampleBits::Int16, 48000).ok());
  // At 2 bytes each these are 4,800,000,000 bytes, past 4,294,967,296; the 2,000,000,000 samples
  // above take 4,000,000,000 and fit.
  const Status tooLong = fitsFormat(2'400'000'000, SoundFormat::Aiff, SampleBits::Int16, 48000);
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().message,
            "too long for aiff: the sound lasts 50000.0 s, and an aiff file at 48000 Hz holds at most 44739.2 s");
  // Fewer samples than the AIFF case that fits, but at 4 bytes each they take 6,000,000,000 bytes.
  EXPECT_FALSE(fitsFormat(1'500'000'000, SoundFormat::Au, SampleBits::Float32, 48000).ok());
  // FLAC's header has 36 bits for the number of samples, so this is the first count it cannot
  // hold.
  EXPECT_FALSE(fitsFormat(std::uint64_t{1} << 36, SoundFormat::Flac, SampleBits::Int24, 192000).ok());
  // A day at the highest rate fits the rest, WAV by turning RF64.
  for (SoundFormat f : {SoundFormat::Wav, SoundFormat::Flac, SoundFormat::Ogg, SoundFormat::Opus, SoundFormat::Raw})
    EXPECT_TRUE(fitsFormat(86400ull * 192000, f, SampleBits::Int24, 192000).ok()) << formatName(f);
}

}  // namespace
}  // namespace sfx
