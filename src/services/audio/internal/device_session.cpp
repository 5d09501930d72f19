#include "services/audio/internal/device_session.h"

#include <algorithm>

namespace sfx {

DeviceSession::DeviceSession(EventLoop& loop, std::vector<std::unique_ptr<AudioDeviceOpener>> openers, int sampleRateHz,
                             SampleSource& source, const DeviceTimings& timings, std::function<void()> statusChanged)
    : loop_(loop),
      openers_(std::move(openers)),
      sampleRateHz_(sampleRateHz),
      source_(source),
      timings_(timings),
      statusChanged_(std::move(statusChanged)) {
  startedUs_ = monotonicNowUs();
  timer_ = loop_.timer(EventLoop::kNever, [this] {
    const Micros nowUs = monotonicNowUs();
    switch (state_) {
      case State::Waiting:
        if (nowUs >= sinceUs_) startOpening();
        break;
      case State::Opening:
        if (hung(nowUs)) statusChanged_();  // the title says so while it goes on
        break;
      case State::Open:
        update();  // a rest long enough to close
        break;
      case State::Idle:
        break;
    }
  });
  startOpening();
}

DeviceSession::~DeviceSession() {
  loop_.remove(timer_);
  device_.reset();
  for (const auto& opener : openers_) opener->waitForCloses(timings_.exitWaitUs);
}

void DeviceSession::startOpening() {
  if (openers_.empty()) return;
  state_ = State::Opening;
  sinceUs_ = monotonicNowUs();
  comingSinceUs_ = sinceUs_;
  device_ = openers_[opener_]->open(loop_, sampleRateHz_, source_, timings_, [this] { update(); });
  loop_.restart(timer_, sinceUs_ + timings_.hangUs + 1);
  update();
}

void DeviceSession::update() {
  const Micros nowUs = monotonicNowUs();
  if (state_ == State::Opening) {
    switch (device_->phase()) {
      case AudioDevice::Phase::Opening:
        return;
      case AudioDevice::Phase::Open:
        return opened();
      case AudioDevice::Phase::Failed:
        break;
    }
    if (device_->absent() && opener_ + 1 < openers_.size()) {
      ++opener_;
      return startOpening();
    }
    const std::string why = device_->failure();
    device_.reset();
    opener_ = 0;
    noteLoss(why, nowUs);
    lastAttemptFailed_ = true;
    return waitToRetry(nowUs + timings_.retryUs);
  }
  if (state_ != State::Open) return;
  if (const std::optional<std::string> why = device_->fault(nowUs)) return drop(*why);
  // Back once it takes again, or once the menu waits with it open.
  if (recovering_ && (!wanted_ || device_->take(nowUs) == AudioDevice::Take::Taking)) {
    lastAttemptFailed_ = false;
    noteSound(nowUs);
  }
  const bool closeToRest = device_->closeToRest() && device_->mayClose();
  if (!wanted_ && closeToRest && !recovering_) {
    const Micros closeAtUs = unwantedSinceUs_ + timings_.closeIdleAfterUs;
    if (nowUs < closeAtUs) return loop_.restart(timer_, closeAtUs);
    device_.reset();
    state_ = State::Idle;
    sinceUs_ = nowUs;
  }
}

void DeviceSession::opened() {
  const Micros nowUs = monotonicNowUs();
  openHung_ = nowUs - sinceUs_ > timings_.hangUs;  // the title said so meanwhile
  state_ = State::Open;
  sinceUs_ = nowUs;
  loop_.restart(timer_, EventLoop::kNever);
  blockSamples_ = std::max<std::int64_t>(kPeriodSamples, device_->blockSamples());
  if (!recovering_) lastAttemptFailed_ = false;
  // After a loss, sound is back once the device takes again (or, while the menu
  // waits, once it is open): a device that opens and takes nothing is no cure.
  if (!recovering_ || !wanted_) noteSound(nowUs);
  if (wanted_) {
    play();
  } else {
    device_->rest();
    unwantedSinceUs_ = nowUs;
    update();
  }
}

void DeviceSession::drop(const std::string& why) {
  const Micros nowUs = monotonicNowUs();
  noteLoss(why, nowUs);
  device_.reset();
  opener_ = 0;
  // The first attempt after a loss comes at once, later ones a while apart.
  const bool again = lastAttemptFailed_;
  lastAttemptFailed_ = true;
  if (again)
    waitToRetry(nowUs + timings_.retryUs);
  else
    startOpening();
}

void DeviceSession::waitToRetry(Micros atUs) {
  // While the menu waits an attempt (and its answer) wakes the program: half
  // as often then, so a missing server costs at most a wake-up a second. An
  // effect that starts meanwhile brings the attempt back to its own time.
  retryIfWantedAtUs_ = atUs;
  if (!wanted_) atUs += timings_.retryUs;
  state_ = State::Waiting;
  sinceUs_ = atUs;
  // Retrying goes on while the menu waits, so the title clears once a server is back.
  loop_.restart(timer_, atUs);
}

void DeviceSession::want(bool wanted) {
  if (wanted == wanted_) return;
  wanted_ = wanted;
  if (!wanted) unwantedSinceUs_ = monotonicNowUs();
  switch (state_) {
    case State::Idle:
      if (wanted) startOpening();
      break;
    case State::Open:
      if (wanted)
        play();
      else
        device_->rest();
      update();
      break;
    case State::Waiting:
      if (wanted) {
        sinceUs_ = std::max(monotonicNowUs(), retryIfWantedAtUs_);
        loop_.restart(timer_, sinceUs_);
      }
      break;
    case State::Opening:
      break;
  }
}

void DeviceSession::play() {
  comingSinceUs_ = monotonicNowUs();
  device_->play();
}

AudioDevice* DeviceSession::device() { return state_ == State::Open ? device_.get() : nullptr; }

bool DeviceSession::hung(Micros nowUs) const { return state_ == State::Opening && nowUs - sinceUs_ > timings_.hangUs; }

DeviceSession::Take DeviceSession::take(Micros nowUs) const {
  // A device on its way holds the onset back a little, then no longer.
  const bool coming = nowUs <= comingUntilUs();
  if (state_ == State::Open) {
    switch (device_->take(nowUs)) {
      case AudioDevice::Take::Taking:
        return Take::Playing;
      case AudioDevice::Take::Starting:
        return coming ? Take::Coming : Take::NotTaking;
      case AudioDevice::Take::NotTaking:
        return Take::NotTaking;
    }
  }
  if (state_ == State::Opening && coming && !hung(nowUs)) return Take::Coming;
  return Take::NotTaking;
}

AudioState DeviceSession::state(Micros nowUs) const {
  if (recovering_) return {false, reason_};
  if (hung(nowUs)) return {false, "the sound server does not answer"};
  if (state_ == State::Open)
    if (const std::optional<std::string> why = device_->fault(nowUs)) return {false, *why};
  return {};
}

AudioReport DeviceSession::report(Micros nowUs) const {
  AudioReport h = history_;
  const AudioState now = state(nowUs);
  if (!now.sound && !recovering_) {
    // Hung or stalled right at the end, before it was noted.
    if (h.everHadSound && h.losses++ == 0) {
      h.firstLossAtUs = nowUs - startedUs_;
      h.firstLossReason = now.reason;
    }
    h.back = false;
    h.failureReason = now.reason;
  }
  return h;
}

void DeviceSession::noteLoss(const std::string& why, Micros nowUs) {
  if (!history_.everHadSound && history_.startFailure.empty()) history_.startFailure = why;
  if (!recovering_) {
    if (history_.everHadSound && history_.losses++ == 0) {
      history_.firstLossAtUs = nowUs - startedUs_;
      history_.firstLossReason = why;
    }
    history_.back = false;
  }
  history_.failureReason = why;
  // The program hears of it only when what it shows would change.
  const bool news = !recovering_ || reason_ != why;
  reason_ = why;
  recovering_ = true;
  if (news) statusChanged_();
}

void DeviceSession::noteSound(Micros nowUs) {
  if (!recovering_ && history_.everHadSound) return;
  // The first sound of an open that did not hang changes nothing shown.
  const bool news = recovering_ || history_.everHadSound || openHung_;
  if (history_.everHadSound) {
    history_.back = true;
    history_.backAtUs = nowUs - startedUs_;
  } else {
    history_.firstSoundAtUs = nowUs - startedUs_;
  }
  history_.everHadSound = true;
  history_.failureReason.clear();
  recovering_ = false;
  reason_.clear();
  if (news) statusChanged_();
}

}  // namespace sfx
