/*
 * Moves terminal bytes through the decoder into a queue of codes that next() hands out one at a
 * time. An Esc that may begin a sequence stays in the decoder until more bytes settle it or its
 * timeout passes, so waiting() can be true while next() still returns nothing.
 */
#include "services/terminal/tty_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "services/pc/program_end.h"

namespace sfx {

namespace {
constexpr auto kLoneEscTimeout = std::chrono::milliseconds(kLoneEscTimeoutMs);
}

TtyKeyboard::TtyKeyboard(int ttyFd) : ttyFd_(ttyFd) {}

void TtyKeyboard::readAvailable() {
  std::uint8_t buffer[512];
  std::vector<std::uint8_t> codes;
  for (;;) {
    pollfd p{ttyFd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // A hang-up with input still readable is not the end yet: those bytes are read first.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL) && !(p.revents & POLLIN)) throw TerminalGone{};
    const ssize_t n = ::read(ttyFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw TerminalGone{};
    decoder_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), codes);
    lastByte_ = Clock::now();
    // A short read means the terminal has been emptied; a full buffer may have left more, so poll
    // again.
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  codes_.insert(codes_.end(), codes.begin(), codes.end());
}

bool TtyKeyboard::expireIfQuiet() {
  // The time runs from the last byte read, not from the Esc itself.
  if (!decoder_.pending() || Clock::now() - lastByte_ < kLoneEscTimeout) return false;
  std::vector<std::uint8_t> codes;
  decoder_.expire(codes);
  codes_.insert(codes_.end(), codes.begin(), codes.end());
  return true;
}

bool TtyKeyboard::waiting() {
  if (codes_.empty()) {
    readAvailable();
    expireIfQuiet();
  }
  return !codes_.empty() || decoder_.pending();
}

std::optional<int> TtyKeyboard::next() {
  if (codes_.empty()) expireIfQuiet();
  if (codes_.empty()) return std::nullopt;
  const int code = codes_.front();
  codes_.pop_front();
  return code;
}

std::int64_t TtyKeyboard::escDueUs() const {
  if (!decoder_.pending()) return -1;
  const auto due = lastByte_ + kLoneEscTimeout;
  return std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
}

}  // namespace sfx
