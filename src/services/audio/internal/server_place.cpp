#include "services/audio/internal/server_place.h"

#include <algorithm>

namespace sfx {

namespace {
constexpr std::int64_t kSampleBytes = 2;
}

ServerPlace serverPlace(const ServerTiming& timing, std::int64_t writtenSamples, int sampleRateHz, std::int64_t aheadUs) {
  // The server moves its write position on by itself when it runs dry; where
  // the client library lost track, ours is taken as the server's.
  const std::int64_t skew = timing.writeIndexKnown ? timing.writeIndexBytes / kSampleBytes - writtenSamples : 0;
  const std::int64_t readAt = timing.readIndexBytes / kSampleBytes - skew;
  const std::int64_t aheadSamples = (timing.ageUs + aheadUs) * sampleRateHz / 1'000'000;
  return ServerPlace{readAt + aheadSamples, skew};
}

Stretch fadeStretch(const ServerPlace& place, std::int64_t writtenSamples, std::int64_t historySamples) {
  const std::int64_t from = std::max(place.firstRewritable, writtenSamples - historySamples + 1);
  return from >= writtenSamples ? Stretch{writtenSamples, writtenSamples} : Stretch{from, writtenSamples};
}

}  // namespace sfx
