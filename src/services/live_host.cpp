#include "services/live_host.h"

#include <ctime>

namespace sfx {

namespace {
// The keyboard is looked at no more than once per millisecond of virtual time:
// far below what a person notices, and it keeps long runs of key tests cheap.
constexpr Micros kKeyPollIntervalUs = 1000;
}  // namespace

LiveHost::LiveHost()
    : keyboard_(terminal_.inputFd(), signals_.wakeFd(), [this] { handleSignals(); }),
      stdoutIsScreen_(terminal_.isThisTerminal(1)) {}

LiveHost::~LiveHost() = default;

void LiveHost::handleSignals() {
  const SignalWatch::Events events = signals_.take();  // throws for a terminating signal
  if (events.stopRequested) {
    terminal_.suspend();
    signals_.stopNow();
    if (screen_ != nullptr) terminal_.resume(*screen_);
  } else if (events.resized && screen_ != nullptr) {
    terminal_.repaint(*screen_);
  }
}

void LiveHost::ensureAudio() {
  if (audio_) return;
  audio_ = AudioOutput::open();
  audio_->setSleeper([this](Micros us) { keyboard_.sleepUnlessInput(us); });
}

bool LiveHost::keyWaiting(Micros nowUs) {
  if (keyboard_.buffered()) return true;
  if (nowUs - lastKeyPollUs_ < kKeyPollIntervalUs && lastKeyPollUs_ >= 0) return false;
  lastKeyPollUs_ = nowUs;
  return keyboard_.waiting();
}

int LiveHost::takeKey(Micros& nowUs) {
  if (screen_ != nullptr) terminal_.present(*screen_);
  ensureAudio();  // after the first drawing, so the menu shows at once
  audio_->idle(nowUs);
  lastKeyPollUs_ = -1;
  return keyboard_.take();
}

std::int32_t LiveHost::secondsSince1970() { return static_cast<std::int32_t>(std::time(nullptr)); }

void LiveHost::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
  ensureAudio();
  audio_->speakerChanged(atUs, divisor);
}

void LiveHost::timePassed(Micros nowUs) {
  if (signals_.anyPending()) handleSignals();
  if (audio_) audio_->pace(nowUs);
}

void LiveHost::showScreen() {
  if (screen_ != nullptr) terminal_.present(*screen_);
}

std::optional<std::string> LiveHost::audioFailure() const {
  if (!audio_ || !audio_->silent()) return std::nullopt;
  return audio_->failureReason();
}

}  // namespace sfx
