#include "services/audio/audio_output.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "services/audio/internal/device_keeper.h"
#include "services/audio/internal/pace_policy.h"
#include "services/audio/internal/system_audio_opener.h"
#include "services/audio/internal/silent_audio_device.h"
#include "services/synth/speaker_pipeline.h"

namespace sfx {

namespace {

constexpr int kPeriodSamples = 384;
// The largest block of a device the ring is sized for: a device that takes
// more at once is paced as if it took this.
constexpr std::int64_t kLargestBlockSamples = 8 * kPeriodSamples;
// A device that is coming (after a rest) gets this long to start before the
// program stops waiting for it and goes on in silence; meanwhile the onset waits in the ring.
constexpr Micros kStartGraceUs = 250 * kMicrosPerMilli;

// The synth that feeds the device: the one place that knows which it is.
using Synth = SpeakerPipeline;

// One sleep to a deadline, resumed if a signal (a resize) cuts it short, and
// ended early when wakeFd (if any) becomes readable.
void sleepFor(Micros us, int wakeFd) {
  const Micros deadlineUs = monotonicNowUs() + us;
  for (Micros leftUs = us; leftUs > 0; leftUs = deadlineUs - monotonicNowUs()) {
    const timespec left{static_cast<time_t>(leftUs / kMicrosPerSecond), static_cast<long>(leftUs % kMicrosPerSecond * 1000)};
    pollfd fd{wakeFd, POLLIN, 0};
    if (::ppoll(&fd, 1, &left, nullptr) >= 0 || errno != EINTR) return;  // a negative fd is skipped
  }
}

bool anySound(const std::vector<std::int16_t>& samples) {
  return std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
}

}  // namespace

// The synth feeding the device keeper's ring, and the pacing against it (or
// against the clock while the device takes nothing).
class AudioOutput::Stream {
 public:
  Stream(std::unique_ptr<AudioDeviceOpener> opener, const KeeperTimings& timings, const VoiceSettings& voice)
      : policy_(pacePolicyFor(kDefaultSampleRateHz, kPeriodSamples)),
        keeper_(std::move(opener), kDefaultSampleRateHz, kPeriodSamples, ringSamples(), timings),
        clock_(kDefaultSampleRateHz, kPeriodSamples),
        synth_(kDefaultSampleRateHz, voice) {
    pending_.reserve(static_cast<std::size_t>(policy_.batchSamples) * 4);
  }

  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
    want();
    synth_.setDivisor(atUs, divisor);
    if (divisor && mode(monotonicNowUs()) == Mode::Clock) silentEffects_ = true;
  }

  void pace(Micros nowUs) {
    want();
    followDeviceBlock();
    synth_.renderUntil(nowUs, pending_);
    if (static_cast<std::int64_t>(pending_.size()) < policy_.batchSamples) return;
    const bool pullWakes = keeper_.pullFd() >= 0;
    for (;;) {
      const std::int64_t seenPulls = keeper_.pullsSoFar();
      const Mode m = flush(false);
      if (m == Mode::Clock) {
        if (const Micros sleepUs = sleepUsFor(clock_.unplayedSamples(), policy_); sleepUs > 0) sleep(sleepUs, -1);
        return;
      }
      // The device's next pull ends the sleep: one wake for each block it takes.
      const Micros sleepUs = pullWakes ? sleepUsUntilPull(queuedSamples(), policy_) : sleepUsFor(queuedSamples(), policy_);
      if (sleepUs <= 0) return;
      if (pullWakes && !keeper_.armPullWake(seenPulls)) continue;  // it has just pulled: look again
      keeper_.noteQueued();  // the whole lead is queued now: an onset may start at once
      // More than the ring holds (a long delay in one go): hand on the rest as
      // the device takes it. A device that stops taking turns into the clock.
      const bool more = !pending_.empty();
      sleep(more ? std::min(sleepUs, periodUs_) : sleepUs, pullWakes ? keeper_.pullFd() : -1);
      if (pullWakes) keeper_.pullWakeSeen();
      if (!more) return;
    }
  }

  Micros idle(Micros nowUs) {
    // finish() would end the stream for good. With the speaker silent, promising
    // no change for the span of a step's tail lets the last step leave the synth
    // whole; the key's wait then ends after that span, so the next effect's first
    // change lands at its own time, not cut short. Only the step's tail, not the
    // voice's longer ring-down: promising that would hold the next effect's
    // first sound back by as much after a key; what still rings is faded out.
    const Micros tailUs =
        (2 * static_cast<Micros>(synth_.finishSamples()) + 1) * kMicrosPerSecond / kDefaultSampleRateHz + 1;
    const Micros quietUntilUs = synth_.sounding() ? nowUs : nowUs + tailUs;
    synth_.settle(quietUntilUs, pending_);
    flush(true);
    wanted_ = false;
    keeper_.wantSound(false);
    return quietUntilUs;
  }

  void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  void sleep(Micros us, int wakeFd) {
    if (sleeper_)
      sleeper_(us, wakeFd);
    else
      sleepFor(us, wakeFd);
  }

  AudioState state() const {
    const AudioStatus s = keeper_.status(monotonicNowUs());
    return {s.sound, s.reason};
  }

  AudioReport report() const {
    const AudioHistory h = keeper_.history(monotonicNowUs());
    AudioReport r;
    r.everHadSound = h.everHadSound;
    r.firstSoundAtUs = h.firstSoundAtUs;
    r.startFailure = h.startFailure;
    r.losses = h.losses;
    r.firstLossAtUs = h.firstLossAtUs;
    r.firstLossReason = h.firstLossReason;
    r.back = h.back;
    r.backAtUs = h.backAtUs;
    r.failureReason = h.failureReason;
    r.silentEffects = silentEffects_;
    // Effects went unheard while the first open was still under way: it is the server's doing.
    if (!r.everHadSound && r.failureReason.empty() && silentEffects_) r.failureReason = "the sound server does not answer";
    return r;
  }

  DeviceKeeper& keeper() { return keeper_; }

 private:
  enum class Mode { Device, Starting, Clock };

  void want() {
    if (wanted_) return;
    wanted_ = true;
    askedUs_ = monotonicNowUs();
    keeper_.wantSound(true);
  }

  Mode mode(Micros nowUs) const {
    switch (keeper_.take(nowUs)) {
      case DeviceKeeper::Take::Playing:
        return Mode::Device;
      case DeviceKeeper::Take::Coming:
        return nowUs - askedUs_ <= kStartGraceUs ? Mode::Starting : Mode::Clock;
      case DeviceKeeper::Take::NotTaking:
        break;
    }
    return Mode::Clock;
  }

  // The lead plus the block, for the largest block paced.
  static std::int64_t ringSamples() {
    const PacePolicy largest = pacePolicyFor(kDefaultSampleRateHz, kLargestBlockSamples);
    return largest.leadUs * kDefaultSampleRateHz / kMicrosPerSecond + kLargestBlockSamples;
  }

  // The lead grows with what the device takes at once, so a block is always ready.
  void followDeviceBlock() {
    const std::int64_t block = std::min(keeper_.blockSamples(), kLargestBlockSamples);
    if (block != policy_.periodSamples) policy_ = pacePolicyFor(kDefaultSampleRateHz, block);
  }

  std::int64_t queuedSamples() const { return keeper_.ring().queued() + static_cast<std::int64_t>(pending_.size()); }

  // Hands the pending samples on: into the ring as far as they fit (the rest
  // waits for room), or to the clock, which drops them. At idle what does not
  // fit is dropped: nothing may wait to play late after a rest.
  Mode flush(bool idling) {
    const Mode m = mode(monotonicNowUs());
    if (m != lastMode_ && m == Mode::Clock) keeper_.ring().discardAll();  // nothing stale when it comes back
    lastMode_ = m;
    if (m == Mode::Clock) {
      if (synth_.sounding() || anySound(pending_)) silentEffects_ = true;
      clock_.queue(pending_);
      pending_.clear();
      return m;
    }
    const std::int64_t taken = keeper_.ring().write(pending_);
    if (!idling)
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    else
      pending_.clear();
    return m;
  }

  PacePolicy policy_;
  Micros periodUs_ = kPeriodSamples * kMicrosPerSecond / kDefaultSampleRateHz;
  DeviceKeeper keeper_;
  SilentAudioDevice clock_;
  Synth synth_;
  std::vector<std::int16_t> pending_;  // final samples not yet handed on
  Sleeper sleeper_;
  bool wanted_ = true;  // the keeper starts out opening the device
  Micros askedUs_ = monotonicNowUs();
  Mode lastMode_ = Mode::Starting;
  bool silentEffects_ = false;
};

std::unique_ptr<AudioOutput> AudioOutput::open(const VoiceSettings& voice) {
  return openWith(std::make_unique<SystemAudioOpener>(), KeeperTimings{}, voice);
}

std::unique_ptr<AudioOutput> AudioOutput::openWith(std::unique_ptr<AudioDeviceOpener> opener,
                                                   const KeeperTimings& timings, const VoiceSettings& voice) {
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::make_unique<Stream>(std::move(opener), timings, voice)));
}

AudioOutput::AudioOutput(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
AudioOutput::~AudioOutput() = default;

void AudioOutput::setSleeper(Sleeper sleeper) { stream_->setSleeper(std::move(sleeper)); }
void AudioOutput::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
  stream_->speakerChanged(atUs, divisor);
}
void AudioOutput::pace(Micros nowUs) { stream_->pace(nowUs); }
Micros AudioOutput::idle(Micros nowUs) { return stream_->idle(nowUs); }
void AudioOutput::cut() { stream_->keeper().cutQueued(); }
AudioState AudioOutput::state() const { return stream_->state(); }
AudioReport AudioOutput::report() const { return stream_->report(); }
int AudioOutput::wakeFd() const { return stream_->keeper().wakeFd(); }
void AudioOutput::stateSeen() { stream_->keeper().drainWake(); }
int AudioOutput::stateDueInMs() const {
  const Micros dueUs = stream_->keeper().statusDueInUs(monotonicNowUs());
  return dueUs < 0 ? -1 : static_cast<int>((dueUs + kMicrosPerMilli - 1) / kMicrosPerMilli);
}

}  // namespace sfx
