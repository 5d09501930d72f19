#include "services/audio/audio_output.h"

#include <time.h>

#include <cerrno>
#include <vector>

#include "services/audio/internal/pace_policy.h"
#include "services/audio/internal/sdl_audio_device.h"
#include "services/audio/internal/silent_audio_device.h"
#include "services/synth/speaker_pipeline.h"

namespace sfx {

namespace {

constexpr int kPeriodSamples = 512;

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

// The synth feeding one device, and the pacing against it.
class AudioOutput::Stream {
 public:
  Stream(std::unique_ptr<AudioDevice> device, bool silent, std::string failureReason, const VoiceSettings& voice)
      : device_(std::move(device)),
        silent_(silent),
        failureReason_(std::move(failureReason)),
        policy_(pacePolicyFor(kDefaultSampleRateHz, device_->periodSamples())),
        synth_(kDefaultSampleRateHz, voice) {
    pending_.reserve(static_cast<std::size_t>(policy_.batchSamples) * 4);
  }

  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) { synth_.setDivisor(atUs, divisor); }

  void pace(Micros nowUs) {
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

  void idle(Micros nowUs) {
    // finish() would end the stream for good. With the speaker silent, promising
    // no change for the span of a step's tail lets the last step leave the synth
    // whole; the next effect's first change lands at most that late, after a key wait.
    const Micros tailUs =
        (2 * static_cast<Micros>(synth_.tailSamples()) + 1) * kMicrosPerSecond / kDefaultSampleRateHz + 1;
    synth_.renderUntil(synth_.sounding() ? nowUs : nowUs + tailUs, pending_);
    flush();
  }

  void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  bool silent() const { return silent_; }
  const std::string& failureReason() const { return failureReason_; }

 private:
  void flush() {
    if (!silent_ && device_->lost()) dropLostDevice();
    device_->queue(pending_);
    pending_.clear();
  }

  // A device that stops for good would never drain, and pacing would stall on it.
  void dropLostDevice() {
    device_ = std::make_unique<SilentAudioDevice>(kDefaultSampleRateHz, policy_.periodSamples);
    silent_ = true;
    failureReason_ = "the audio device stopped";
  }

  std::unique_ptr<AudioDevice> device_;
  bool silent_;
  std::string failureReason_;
  PacePolicy policy_;
  SpeakerPipeline synth_;
  std::vector<std::int16_t> pending_;  // final samples not yet queued
  Sleeper sleeper_;
};

std::unique_ptr<AudioOutput> AudioOutput::open(const VoiceSettings& voice) {
  auto opened = SdlAudioDevice::open(kDefaultSampleRateHz, kPeriodSamples);
  std::unique_ptr<Stream> stream;
  if (opened)
    stream = std::make_unique<Stream>(std::move(opened.value()), false, std::string{}, voice);
  else
    stream = std::make_unique<Stream>(std::make_unique<SilentAudioDevice>(kDefaultSampleRateHz, kPeriodSamples),
                                      true, opened.error().message, voice);
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(stream)));
}

AudioOutput::AudioOutput(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
AudioOutput::~AudioOutput() = default;

void AudioOutput::setSleeper(Sleeper sleeper) { stream_->setSleeper(std::move(sleeper)); }
void AudioOutput::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
  stream_->speakerChanged(atUs, divisor);
}
void AudioOutput::pace(Micros nowUs) { stream_->pace(nowUs); }
void AudioOutput::idle(Micros nowUs) { stream_->idle(nowUs); }
bool AudioOutput::silent() const { return stream_->silent(); }
const std::string& AudioOutput::failureReason() const { return stream_->failureReason(); }

}  // namespace sfx
