#include "services/terminal/stdout_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace sfx {

namespace {

// The one record of the process's standard output: see stdout_buffer.h.
StdoutLoss& lossRecord() {
  static StdoutLoss loss;
  return loss;
}

}  // namespace

StdoutLoss stdoutLoss() { return lossRecord(); }

void StdoutBuffer::put(std::uint8_t byte) {
  bytes_[used_++] = byte;
  if (used_ == kSize) flush();
}

void StdoutBuffer::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, bytes_.data() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Full or gone: the rest is lost, and counted.
      StdoutLoss& loss = lossRecord();
      if (loss.errnoValue == 0) loss.errnoValue = n < 0 ? errno : EIO;
      loss.bytes += used_ - done;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

}  // namespace sfx
