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

TtyKeyboard::TtyKeyboard(int ttyFd, int wakeFd, std::function<void()> onWake)
    : ttyFd_(ttyFd), wakeFd_(wakeFd), onWake_(std::move(onWake)) {}

void TtyKeyboard::readAvailable() {
  std::uint8_t buffer[512];
  std::vector<std::uint8_t> codes;
  for (;;) {
    pollfd p{ttyFd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL) && !(p.revents & POLLIN)) throw TerminalGone{};
    const ssize_t n = ::read(ttyFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw TerminalGone{};
    decoder_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), codes);
    lastByte_ = Clock::now();
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  codes_.insert(codes_.end(), codes.begin(), codes.end());
}

bool TtyKeyboard::expireIfQuiet() {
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

void TtyKeyboard::setSideWork(int fd, std::function<int()> dueInMs, std::function<void()> run) {
  sideFd_ = fd;
  sideDueInMs_ = std::move(dueInMs);
  sideRun_ = std::move(run);
}

int TtyKeyboard::escDueInMs() const {
  if (!decoder_.pending()) return -1;
  const auto left = kLoneEscTimeout - (Clock::now() - lastByte_);
  return static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

void TtyKeyboard::waitForInput(int timeoutMs, int alsoFd) {
  const int sideDueMs = sideDueInMs_ ? sideDueInMs_() : -1;
  const bool sideFirst = sideDueMs >= 0 && (timeoutMs < 0 || sideDueMs < timeoutMs);
  if (sideFirst) timeoutMs = sideDueMs;
  pollfd fds[4] = {{ttyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {sideFd_, POLLIN, 0}, {alsoFd, POLLIN, 0}};
  const int ready = ::poll(fds, 4, timeoutMs);  // a negative fd is skipped
  if (ready == 0 && sideFirst && sideRun_) sideRun_();
  if (ready <= 0) return;  // timed out or interrupted: the caller looks again
  if (fds[1].revents & POLLIN) onWake_();
  if ((fds[2].revents & POLLIN) && sideRun_) sideRun_();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) readAvailable();
}

void TtyKeyboard::sleepUnlessInput(std::int64_t us, int alsoFd) {
  int timeoutMs = static_cast<int>(std::max<std::int64_t>(us / 1000, 1));  // never past the deadline
  if (const int escMs = escDueInMs(); escMs >= 0) timeoutMs = std::min(timeoutMs, escMs);
  waitForInput(timeoutMs, alsoFd);
}

int TtyKeyboard::take() {
  // A byte that began no key after all (a report dropped whole) leaves this
  // waiting for the next real key.
  for (waiting(); codes_.empty(); waiting()) waitForInput(escDueInMs());
  const int code = codes_.front();
  codes_.pop_front();
  return code;
}

}  // namespace sfx
