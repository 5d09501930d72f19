#pragma once
// Where a sound server reads in a stream, in the stream's own sample
// positions, and which stretch of what was written a fade or an onset may
// still write over. Pure arithmetic over the server's timing report.
#include <cstdint>
#include <optional>

namespace sfx {

struct ServerTiming {
  std::int64_t readIndexBytes = 0;   // where the server reads, in its own count
  std::int64_t writeIndexBytes = 0;  // where it will put the next write
  bool writeIndexKnown = true;       // the client library may have lost track of it
  std::int64_t ageUs = 0;            // how long ago the server said so
};

struct ServerPlace {
  std::int64_t firstRewritable;  // the first sample that can still be written over
  std::int64_t skew;             // the server's sample positions are ours plus this
};

// writtenSamples is our own count of what was written; aheadUs is how far past
// the reported read position (plus its age) a write lands safely.
ServerPlace serverPlace(const ServerTiming& timing, std::int64_t writtenSamples, int sampleRateHz, std::int64_t aheadUs);

// The stretch a key's fade writes over: from the first rewritable sample (but
// no further back than the history kept) to the end of what was written.
// Empty (from == to) when all of it is being played already.
struct Stretch {
  std::int64_t from;
  std::int64_t to;
};
Stretch fadeStretch(const ServerPlace& place, std::int64_t writtenSamples, std::int64_t historySamples);

}  // namespace sfx
