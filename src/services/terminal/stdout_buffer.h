#pragma once
// The standard output stream when it is not the terminal: bytes collect in a
// 512-byte buffer, written when full and when the program ends. A byte that
// cannot be written is lost without notice.
#include <array>
#include <cstddef>
#include <cstdint>

namespace sfx {

class StdoutBuffer {
 public:
  static constexpr std::size_t kSize = 512;

  explicit StdoutBuffer(int fd = 1) : fd_(fd) {}
  ~StdoutBuffer() { flush(); }
  StdoutBuffer(const StdoutBuffer&) = delete;
  StdoutBuffer& operator=(const StdoutBuffer&) = delete;

  void put(std::uint8_t byte);
  void flush();

 private:
  int fd_;
  std::array<std::uint8_t, kSize> bytes_{};
  std::size_t used_ = 0;
};

}  // namespace sfx
