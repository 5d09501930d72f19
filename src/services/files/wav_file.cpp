/*
 * Takes a WavStream through its whole life in one call: create, a single append of all samples,
 * then commit.
 */
#include "services/files/wav_file.h"

#include "services/files/wav_stream.h"

namespace sfx {

Status writeWavFile(const std::string& path, int sampleRateHz, std::span<const std::int16_t> samples) {
  auto created = WavStream::create(path, sampleRateHz);
  if (!created) return created.error();
  WavStream& wav = created.value();
  wav.append(samples);
  return wav.commit();
}

}  // namespace sfx
