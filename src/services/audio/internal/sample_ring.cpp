/*
 * Moves samples through a fixed buffer with two growing counters: a position modulo the capacity
 * is the slot, and written minus read is what is queued. Each side stores its own counter with
 * release after touching the samples, and the other loads it with acquire.
 */
#include "services/audio/internal/sample_ring.h"

#include <algorithm>

namespace sfx {

// At least one slot, so the modulo never divides by zero.
SampleRing::SampleRing(std::int64_t capacitySamples)
    : buffer_(static_cast<std::size_t>(std::max<std::int64_t>(capacitySamples, 1))) {}

std::int64_t SampleRing::write(std::span<const std::int16_t> samples) {
  const std::int64_t w = written_.load(std::memory_order_relaxed);
  const std::int64_t r = read_.load(std::memory_order_acquire);
  // With capacity 8, w = 10 and r = 5, room is 3 and the samples land in slots 2, 3 and 4.
  const std::int64_t room = capacity() - (w - r);
  const std::int64_t n = std::clamp<std::int64_t>(static_cast<std::int64_t>(samples.size()), 0, room);
  for (std::int64_t i = 0; i < n; ++i)
    buffer_[static_cast<std::size_t>((w + i) % capacity())] = samples[static_cast<std::size_t>(i)];
  written_.store(w + n, std::memory_order_release);
  return n;
}

std::int64_t SampleRing::queued() const {
  const std::int64_t r = read_.load(std::memory_order_acquire);
  return std::max<std::int64_t>(written_.load(std::memory_order_acquire) - r, 0);
}

std::int64_t SampleRing::read(std::span<std::int16_t> out) {
  const std::int64_t r = read_.load(std::memory_order_relaxed);
  const std::int64_t n =
      std::min<std::int64_t>(written_.load(std::memory_order_acquire) - r, static_cast<std::int64_t>(out.size()));
  for (std::int64_t i = 0; i < n; ++i)
    out[static_cast<std::size_t>(i)] = buffer_[static_cast<std::size_t>((r + i) % capacity())];
  read_.store(r + n, std::memory_order_release);
  return n;
}

// Moves forward only, and not past what was written.
void SampleRing::dropUntil(std::int64_t until) {
  const std::int64_t to = std::min(until, written_.load(std::memory_order_acquire));
  if (to > read_.load(std::memory_order_relaxed)) read_.store(to, std::memory_order_release);
}

}  // namespace sfx
