#include "services/web/page_sound.h"

#include <algorithm>

#include "services/pacing/cut_fade.h"
#include "services/pacing/sample_clock.h"
#include "services/web/page_bridge.h"

namespace sfx {

namespace {

// The pipeline is asked for samples once per millisecond of virtual time, and
// they go to the worklet a render quantum (128) at a time or before any wait.
constexpr Micros kRenderStepUs = kMicrosPerMilli;
constexpr std::size_t kHandOnSamples = 128;
// A cut begins this far past the last place the worklet reported: its reports
// come every 256 samples, and one more quantum may be playing meanwhile.
constexpr std::int64_t kCutMarginSamples = 256 + 128;
// Time for the voice to ring out before a wait for a key.
constexpr Micros kRestUs = 20 * kMicrosPerMilli;

float toFloat(std::int16_t sample) { return static_cast<float>(sample) / 32768.0f; }

}  // namespace

PageSound::PageSound(int sampleRateHz, const VoiceSettings& voice, KeysCut keysCut)
    : pipeline_(sampleRateHz, voice), sampleRateHz_(sampleRateHz), keysCut_(keysCut),
      volumePercent_(voice.volumePercent) {
  page::startStream();
}

void PageSound::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
  if (muted_ && divisor) {
    // The cut's silence ends with the next tone; the voice starts it at rest.
    pipeline_.settle(atUs, pending_);
    std::fill(pending_.begin(), pending_.end(), 0);
    muted_ = false;
  }
  pipeline_.setDivisor(atUs, divisor);
}

void PageSound::render(Micros untilUs) {
  pipeline_.renderUntil(untilUs, pending_);
  renderedUs_ = std::max(renderedUs_, untilUs);
}

void PageSound::handOnPending() {
  if (pending_.empty()) return;
  if (muted_) std::fill(pending_.begin(), pending_.end(), 0);
  floats_.resize(pending_.size());
  std::transform(pending_.begin(), pending_.end(), floats_.begin(), toFloat);
  page::handOn(floats_);
  history_.insert(history_.end(), pending_.begin(), pending_.end());
  const std::size_t keep = static_cast<std::size_t>(sampleRateHz_) / 4;  // more than the lead
  if (history_.size() > 2 * keep) history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(keep));
  handedOnSamples_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
}

bool PageSound::keyEndsWait() const {
  return keysCut_ == KeysCut::Yes && !muted_ && pipeline_.sounding() && page::keyWaiting();
}

void PageSound::timePassed(Micros nowUs) {
  if (nowUs - renderedUs_ >= kRenderStepUs) render(nowUs);
  if (pending_.size() >= kHandOnSamples) handOnPending();
  while (mustWaitForOutput(nowUs, page::playedSamples(), sampleRateHz_, kPageLeadUs) && !keyEndsWait()) {
    handOnPending();
    if (allPlayed()) break;  // nothing left to wait for: the samples still to come are not rendered yet
    page::waitForEvent();
    setVolumePercent(page::volumePercent());
  }
}

void PageSound::cut() {
  if (muted_) return;
  render(renderedUs_);
  handOnPending();
  muted_ = true;
  const std::int64_t from = std::max(page::playedSamples() + kCutMarginSamples, handedOnSamples_ - static_cast<std::int64_t>(history_.size()));
  if (from >= handedOnSamples_) return;
  std::vector<std::int16_t> held(history_.end() - static_cast<std::ptrdiff_t>(handedOnSamples_ - from), history_.end());
  fadeOutCut(held, cutFadeSamples(sampleRateHz_));
  std::vector<float> faded(held.size());
  std::transform(held.begin(), held.end(), faded.begin(), toFloat);
  page::replaceFrom(from, faded);
}

Micros PageSound::rest(Micros nowUs) {
  const Micros untilUs = std::max(nowUs, renderedUs_) + kRestUs;
  // The ring-out is heard within the lead too, or it would hold back the next sound.
  while (mustWaitForOutput(untilUs, page::playedSamples(), sampleRateHz_, kPageLeadUs) && !allPlayed()) {
    handOnPending();
    page::waitForEvent();
  }
  pipeline_.settle(untilUs, pending_);
  renderedUs_ = untilUs;
  handOnPending();
  return untilUs;
}

void PageSound::finish(Micros endUs) {
  pipeline_.finish(endUs, pending_);
  handOnPending();
}

void PageSound::drain() {
  while (!allPlayed()) page::waitForEvent();
}

bool PageSound::allPlayed() const { return page::playedSamples() >= handedOnSamples_; }

void PageSound::setVolumePercent(int percent) {
  if (percent == volumePercent_) return;
  volumePercent_ = percent;
  pipeline_.setVolumePercent(percent);
}

}  // namespace sfx
