#pragma once
// A bounded queue of samples between the program's thread (the only writer) and
// SDL's callback thread (the only reader). Neither side ever waits for the other.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace sfx {

class SampleRing {
 public:
  explicit SampleRing(std::int64_t capacitySamples);

  std::int64_t capacity() const { return static_cast<std::int64_t>(buffer_.size()); }

  // Writer side. Appends what fits and returns how many samples that was.
  std::int64_t write(std::span<const std::int16_t> samples);
  // Samples written and not yet read (either side may ask).
  std::int64_t queued() const;
  // How many samples were ever written: a position in the stream.
  std::int64_t writtenCount() const { return written_.load(std::memory_order_acquire); }

  // Reader side. Fills out from the front of the queue, returns how many it took.
  std::int64_t read(std::span<std::int16_t> out);
  // Throws away what is queued, from the reader's side, up to stream position until.
  void dropUntil(std::int64_t until);

 private:
  std::vector<std::int16_t> buffer_;
  std::atomic<std::int64_t> written_{0};  // written by the writer
  std::atomic<std::int64_t> read_{0};     // written by the reader
};

}  // namespace sfx
