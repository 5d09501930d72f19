#pragma once
// The sound output straight through a PulseAudio server: mono, signed 16-bit,
// one stream on the default sink. The server asks for a period at a time, so
// the client wakes once per period and no more (SDL's driver for the same
// server is asked for a quarter of its buffer at a time and woke about eight
// times as often). A key's cut fades out what the server still holds.
#include <memory>
#include <optional>

#include "services/audio/internal/audio_device.h"

namespace sfx {

// A stream on the server PULSE_SERVER or the session names, started and
// pulling; an error when the server does not answer, has no output or refuses
// the stream; nothing when there is no server at all. Waits at most about a
// second for each of the server's answers.
std::optional<Result<std::unique_ptr<AudioDevice>>> openPulseStream(int sampleRateHz, int periodSamples,
                                                                    std::shared_ptr<SampleSource> source);

}  // namespace sfx
