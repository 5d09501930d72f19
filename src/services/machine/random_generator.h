#pragma once
// The C library's linear congruential generator of the reference machine.
#include <cstdint>

namespace sfx {

class RandomGenerator {
 public:
  void seed(std::uint32_t s) { state_ = s; }
  // Next value, 0..32767: bits 16 to 30 of the new state.
  int next() {
    state_ = state_ * 22695477u + 1u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }
  std::uint32_t state() const { return state_; }

 private:
  std::uint32_t state_ = 1;  // the state before any seed
};

}  // namespace sfx
