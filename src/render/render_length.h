#pragma once
// How long a render comes out, known before any sample is made: the effect
// runs once with no audio (microseconds for the usual lengths), and the
// sample count follows from where it ended. A stream's header, the format's
// limit and the progress bar all need it first.
#include <cstdint>

#include "effects/effect_table.h"
#include "render/render_effect.h"
#include "services/files/sound_format.h"
#include "services/pc/result.h"
#include "services/pc/time_units.h"

namespace sfx {

// The samples a render ending at endUs hands its sink, the tail included.
std::uint64_t samplesUntil(Micros endUs, int sampleRateHz);

// The samples renderEffect will hand its sink for this request.
std::uint64_t effectSamples(const Effect& effect, const RenderRequest& request);

// Whether `frames` fit the format; if not, the error says both lengths in seconds.
Status fitsFormat(std::uint64_t frames, SoundFormat format, SampleBits bits, int sampleRateHz);

}  // namespace sfx
