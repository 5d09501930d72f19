#pragma once
// How far virtual time may run ahead of the sound output, and how long to
// sleep once it is further ahead.
#include <cstdint>

#include "services/pc/time_units.h"

namespace sfx {

struct PacePolicy {
  int sampleRateHz = 0;
  std::int64_t periodSamples = 0;
  Micros leadUs = 0;    // sleep only once more than this is queued
  Micros marginUs = 0;  // wake this long before the queue could fail a block
  std::int64_t batchSamples = 0;  // queue finished samples in chunks of at least this
};

// A lead that keeps virtual time about 20 ms ahead of what has been heard (the
// queue plus the block the device is playing), but never less than one device
// block plus a batch, so a block is always ready when the device asks.
PacePolicy pacePolicyFor(int sampleRateHz, std::int64_t periodSamples);

// How long to sleep with queuedSamples not yet taken: 0 within the lead.
// The device takes whole blocks and the next one may be due at once, so n whole
// blocks queued last for n block durations at worst; wake marginUs before that.
Micros sleepUsFor(std::int64_t queuedSamples, const PacePolicy& policy);

// The same for a sleep that the device's next pull ends: nothing is taken but
// by a pull, so the queue lasts its whole duration; the deadline only notices
// a device that has stopped.
Micros sleepUsUntilPull(std::int64_t queuedSamples, const PacePolicy& policy);

}  // namespace sfx
