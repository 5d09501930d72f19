/*
 * Runs a whole buffer of samples through a WavStream: create, one append, then commit; an error
 * from create or commit is returned as text.
 */
#include "services/wav_file.h"

#include "services/wav_stream.h"

namespace sfx {

std::optional<std::string> writeWavFile(const std::string& path, int sampleRateHz,
                                        std::span<const std::int16_t> samples) {
  auto created = WavStream::create(path, sampleRateHz);
  if (auto* error = std::get_if<std::string>(&created)) return std::move(*error);
  WavStream& wav = std::get<WavStream>(created);
  wav.append(samples);
  return wav.commit();
}

}  // namespace sfx
