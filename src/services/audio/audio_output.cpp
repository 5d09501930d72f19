#include "services/audio/audio_output.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "services/audio/internal/device_session.h"
#include "services/pacing/pace_policy.h"
#include "services/pacing/sample_clock.h"
#include "services/audio/internal/pulse_audio_device.h"
#include "services/audio/internal/sdl_audio_device.h"
#include "services/audio/internal/silent_audio_device.h"
#include "services/events/event_loop.h"
#include "services/synth/speaker_pipeline.h"

namespace sfx {

namespace {

// Made samples are dropped from the front once this many have been taken.
constexpr std::size_t kCompactAfterSamples = 1 << 14;

bool anySound(std::span<const std::int16_t> samples) {
  return std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
}

// The system's sound outputs in the order they are tried: a PulseAudio server
// of our own first (SDL's driver for it crashes on a server without an output
// and blocks for a minute on one that hangs; PipeWire's pulse server is
// lighter this way than through SDL's driver), then whatever SDL finds.
std::vector<std::unique_ptr<AudioDeviceOpener>> systemOpeners() {
  std::vector<std::unique_ptr<AudioDeviceOpener>> openers;
  const char* asked = std::getenv("SDL_AUDIODRIVER");
  if (asked == nullptr || *asked == '\0' || std::string_view(asked) == "pulseaudio")
    openers.push_back(std::make_unique<PulseAudioOpener>());
  openers.push_back(std::make_unique<SdlAudioOpener>());
  return openers;
}

}  // namespace

// The synth, the samples it has made and no device has taken, and the pacing
// against the device (or against the clock while no device takes).
class AudioOutput::Stream final : public SampleSource {
 public:
  Stream(EventLoop& loop, std::vector<std::unique_ptr<AudioDeviceOpener>> openers, const DeviceTimings& timings,
         const VoiceSettings& voice)
      : loop_(loop),
        timings_(timings),
        policy_(pacePolicyFor(kDefaultSampleRateHz, kPeriodSamples)),
        clock_(kDefaultSampleRateHz),
        synth_(kDefaultSampleRateHz, voice),
        session_(loop, std::move(openers), kDefaultSampleRateHz, *this, timings, [this] {
          if (stateChanged_) stateChanged_();
        }) {}

  std::size_t take(std::span<std::int16_t> out) override {
    const std::size_t n = std::min(out.size(), static_cast<std::size_t>(readySamples()));
    std::copy_n(made_.begin() + static_cast<std::ptrdiff_t>(taken_), n, out.begin());
    taken_ += n;
    takenByDevice_ += static_cast<std::int64_t>(n);
    if (!heardThisSound_ && anySound(out.first(n))) heardThisSound_ = true;
    return n;
  }
  std::int64_t readySamples() const override { return static_cast<std::int64_t>(made_.size() - taken_); }

  void setInterrupt(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }
  void setStateChanged(std::function<void()> changed) { stateChanged_ = std::move(changed); }

  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
    session_.want(true);
    synth_.setDivisor(atUs, divisor);
  }

  void pace(Micros nowUs) {
    session_.want(true);
    compact();
    synth_.renderUntil(nowUs, made_);
    if (readySamples() < policy_.batchSamples) return;
    for (;;) {
      const Micros realUs = monotonicNowUs();
      session_.update();
      const Mode m = mode(realUs);
      if (m == Mode::Clock) return paceByClock();
      followDeviceBlock();
      if (AudioDevice* device = session_.device()) device->queued();
      const Micros aheadOfClockUs = m == Mode::Device ? deviceAheadOfClockUs(realUs) : 0;
      const bool tooFarAhead = aheadOfClockUs > policy_.leadUs + 2 * blockUs();
      if (!tooFarAhead && microsAtSample(readySamples(), kDefaultSampleRateHz) <= policy_.leadUs) return;
      if (interrupted()) return;
      // A device that takes faster than real time (one that never blocks) is held to the clock.
      if (tooFarAhead) {
        loop_.runOnce(realUs + aheadOfClockUs - policy_.leadUs);
        continue;
      }
      // A device that stops taking is noticed within notTakingUs past its block.
      Micros untilUs = realUs + timings_.notTakingUs + blockUs();
      if (AudioDevice* device = session_.device())
        if (const Micros roomUs = device->nextRoomUs(realUs); roomUs != EventLoop::kNever) untilUs = std::min(untilUs, roomUs);
      if (m == Mode::Starting) untilUs = std::min(untilUs, session_.comingUntilUs() + 1);
      loop_.runOnce(untilUs);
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
        microsAtSample(2 * static_cast<std::int64_t>(synth_.finishSamples()) + 1, kDefaultSampleRateHz) + 1;
    const Micros quietUntilUs = synth_.sounding() ? nowUs : nowUs + tailUs;
    compact();
    synth_.settle(quietUntilUs, made_);
    if (mode(monotonicNowUs()) == Mode::Clock) {
      toClock();
    } else if (AudioDevice* device = session_.device()) {
      device->queued();
    }
    session_.want(false);
    endOfSound();
    return quietUntilUs;
  }

  void cut() {
    taken_ = made_.size();  // never heard: nothing to fade
    if (AudioDevice* device = session_.device()) device->cut();
  }

  AudioState state() const { return session_.state(monotonicNowUs()); }

  AudioReport report() const {
    AudioReport r = session_.report(monotonicNowUs());
    r.silentEffects = silentEffects_ || (lostThisSound_ && !heardThisSound_);
    // Effects went unheard while the first open was still under way: it is the server's doing.
    if (!r.everHadSound && r.failureReason.empty() && r.silentEffects) r.failureReason = "the sound server does not answer";
    return r;
  }

 private:
  enum class Mode { Device, Starting, Clock };

  Mode mode(Micros nowUs) const {
    switch (session_.take(nowUs)) {
      case DeviceSession::Take::Playing:
        return Mode::Device;
      case DeviceSession::Take::Coming:
        return Mode::Starting;
      case DeviceSession::Take::NotTaking:
        break;
    }
    return Mode::Clock;
  }

  bool interrupted() const { return interrupted_ && interrupted_(); }

  Micros blockUs() const { return microsAtSample(policy_.blockSamples, kDefaultSampleRateHz); }

  // How far what the device has taken runs ahead of the clock. A device slower
  // than the clock (or one that rested) earns no credit: the origin follows it.
  Micros deviceAheadOfClockUs(Micros realUs) {
    const Micros takenUs = microsAtSample(takenByDevice_, kDefaultSampleRateHz);
    if (clockOriginUs_ + takenUs < realUs) clockOriginUs_ = realUs - takenUs;
    return clockOriginUs_ + takenUs - realUs;
  }

  // The lead grows with what the device takes at once, so a block is always ready.
  void followDeviceBlock() {
    if (session_.blockSamples() != policy_.blockSamples) policy_ = pacePolicyFor(kDefaultSampleRateHz, session_.blockSamples());
  }

  // No device takes: the clock "plays" what is made, in silence, and virtual
  // time waits for it in blocks.
  void paceByClock() {
    toClock();
    const Micros waitUs = clockWaitUs(clock_.unplayedSamples(), policy_);
    if (waitUs <= 0) return;
    const Micros untilUs = monotonicNowUs() + waitUs;
    while (monotonicNowUs() < untilUs && !interrupted()) loop_.runOnce(untilUs);
  }

  // An effect counts as silent when sound of it was made and none reached a
  // device: one that was heard in part (the server went mid-way) was not.
  void endOfSound() {
    if (lostThisSound_ && !heardThisSound_) silentEffects_ = true;
    lostThisSound_ = heardThisSound_ = false;
  }

  void toClock() {
    const std::span<const std::int16_t> left(made_.data() + taken_, made_.size() - taken_);
    if (synth_.sounding() || anySound(left)) lostThisSound_ = true;
    clock_.queue(left);
    taken_ = made_.size();
  }

  void compact() {
    if (taken_ < kCompactAfterSamples) return;
    made_.erase(made_.begin(), made_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
  }

  EventLoop& loop_;
  const DeviceTimings timings_;
  PacePolicy policy_;
  SilentAudioDevice clock_;
  SpeakerPipeline synth_;
  std::vector<std::int16_t> made_;  // final samples; those before taken_ are handed on
  std::size_t taken_ = 0;
  std::int64_t takenByDevice_ = 0;  // ever
  Micros clockOriginUs_ = 0;        // when the device's first sample taken would have played at real time
  std::function<bool()> interrupted_;
  std::function<void()> stateChanged_;
  bool silentEffects_ = false;   // some effect's sound reached no device at all
  bool lostThisSound_ = false;   // since the menu last waited: sound went to the clock
  bool heardThisSound_ = false;  // and sound reached a device
  DeviceSession session_;  // last: its device takes from this stream, so it goes first
};

std::unique_ptr<AudioOutput> AudioOutput::open(EventLoop& loop, const VoiceSettings& voice) {
  return openWith(loop, systemOpeners(), DeviceTimings{}, voice);
}

std::unique_ptr<AudioOutput> AudioOutput::openWith(EventLoop& loop, std::vector<std::unique_ptr<AudioDeviceOpener>> openers,
                                                   const DeviceTimings& timings, const VoiceSettings& voice) {
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::make_unique<Stream>(loop, std::move(openers), timings, voice)));
}

AudioOutput::AudioOutput(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
AudioOutput::~AudioOutput() = default;

void AudioOutput::setInterrupt(std::function<bool()> interrupted) { stream_->setInterrupt(std::move(interrupted)); }
void AudioOutput::setStateChanged(std::function<void()> changed) { stream_->setStateChanged(std::move(changed)); }
void AudioOutput::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) { stream_->speakerChanged(atUs, divisor); }
void AudioOutput::pace(Micros nowUs) { stream_->pace(nowUs); }
Micros AudioOutput::idle(Micros nowUs) { return stream_->idle(nowUs); }
void AudioOutput::cut() { stream_->cut(); }
AudioState AudioOutput::state() const { return stream_->state(); }
AudioReport AudioOutput::report() const { return stream_->report(); }

}  // namespace sfx
