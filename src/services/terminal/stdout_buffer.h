#pragma once
// The standard output stream when it is not the terminal: bytes collect in a
// 512-byte buffer, written when full and when the program ends. Bytes that
// cannot be written are counted, for the program to say so after the run.
#include <array>
#include <cstddef>
#include <cstdint>

namespace sfx {

// What could not be written to standard output so far, by any buffer: the
// process has one standard output, and the buffer ends with the host that
// owns it, before the program's last word.
struct StdoutLoss {
  std::size_t bytes = 0;
  int errnoValue = 0;  // the first failure's
};
StdoutLoss stdoutLoss();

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
