#pragma once
// Plays an effect (or a plain tone) on a fresh reference machine with
// scripted keys, streaming its samples and its trace as virtual time passes.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "effects/effect_table.h"
#include "services/pc/time_units.h"
#include "services/machine/trace.h"
#include "services/synth/speaker_pipeline.h"
#include "services/synth/voice_settings.h"

namespace sfx {

// Receives finished samples in order; each span is valid only during the call.
using SampleSink = std::function<void(std::span<const std::int16_t>)>;

constexpr Micros kDefaultKeyAtUs = 5 * kMicrosPerSecond;

struct RenderRequest {
  int sampleRateHz = kDefaultSampleRateHz;
  std::int32_t clockSeconds = 0;     // what the effect's clock reads
  std::optional<Micros> keyAtUs;     // none: the default for the effect's kind
  VoiceSettings voice;
};

struct RenderResult {
  Micros endUs = 0;            // virtual time when the routine returned
  std::int64_t samples = 0;    // samples handed to the sink, tail included
  std::size_t keysLeft = 0;    // keys the effect did not take
};

// When the Esc key starts waiting: as requested, else 5 s for a looping
// effect and never for a one-shot one.
std::optional<Micros> keyTimeFor(const Effect& effect, std::optional<Micros> requestedUs);

// Without a sink no audio is made at all (a trace-only render).
RenderResult renderEffect(const Effect& effect, const RenderRequest& request, TraceSink* trace,
                          const SampleSink* samples);

// sound(hz) from time 0, silent again after durationUs.
RenderResult renderTone(std::uint16_t hz, Micros durationUs, int sampleRateHz, const SampleSink& samples,
                        const VoiceSettings& voice = {});

}  // namespace sfx
