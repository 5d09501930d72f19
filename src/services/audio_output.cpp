#include "services/audio_output.h"

#include <time.h>

#include <cerrno>

#include "services/sdl_audio_device.h"
#include "services/silent_audio_device.h"

namespace sfx {

namespace {

// One sleep to an absolute deadline, resumed if a signal (a resize) cuts it short.
void sleepFor(Micros us) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long long ns = static_cast<long long>(deadline.tv_nsec) + us * 1000;
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::open() {
  std::string error;
  std::unique_ptr<AudioDevice> device = SdlAudioDevice::open(kSampleRateHz, kPeriodSamples, error);
  const bool silent = device == nullptr;
  if (silent) device = std::make_unique<SilentAudioDevice>(kSampleRateHz, kPeriodSamples);
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(device), silent, std::move(error)));
}

AudioOutput::AudioOutput(std::unique_ptr<AudioDevice> device, bool silent, std::string failureReason)
    : device_(std::move(device)),
      silent_(silent),
      failureReason_(std::move(failureReason)),
      policy_(pacePolicyFor(kSampleRateHz, device_->periodSamples())),
      synth_(kSampleRateHz) {
  pending_.reserve(static_cast<std::size_t>(policy_.batchSamples) * 4);
}

AudioOutput::~AudioOutput() = default;

void AudioOutput::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
  synth_.setDivisor(atUs, divisor);
  divisor_ = divisor;
}

void AudioOutput::pace(Micros nowUs) {
  synth_.renderUntil(nowUs, pending_);
  if (static_cast<std::int64_t>(pending_.size()) < policy_.batchSamples) return;
  flush();
  const Micros sleepUs = sleepUsFor(device_->unplayedSamples(), policy_);
  if (sleepUs <= 0) return;
  if (sleeper_)
    sleeper_(sleepUs);
  else
    sleepFor(sleepUs);
}

void AudioOutput::idle(Micros nowUs) {
  // finish() would end the stream for good. With the speaker silent, promising
  // no change for the span of a step's tail lets the last step leave the synth
  // whole; the next effect's first change lands at most that late, after a key wait.
  const Micros tailUs =
      (2 * static_cast<Micros>(synth_.tailSamples()) + 1) * kMicrosPerSecond / kSampleRateHz + 1;
  synth_.renderUntil(divisor_ ? nowUs : nowUs + tailUs, pending_);
  flush();
}

void AudioOutput::flush() {
  if (!silent_ && device_->lost()) dropLostDevice();
  device_->queue(pending_);
  pending_.clear();
}

// A device that stops for good would never drain, and pacing would stall on it.
void AudioOutput::dropLostDevice() {
  device_ = std::make_unique<SilentAudioDevice>(kSampleRateHz, policy_.periodSamples);
  silent_ = true;
  failureReason_ = "the audio device stopped";
}

}  // namespace sfx
