#include "services/audio/internal/pulse_audio_device.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "services/audio/internal/pulse_loop_api.h"
#include "services/audio/internal/server_place.h"
#include "services/events/event_loop.h"
#include "services/pacing/cut_fade.h"

namespace sfx {

namespace {

// The server asks for this much at a time: each request wakes the program
// once, and after each sleep the synth runs cold, at two to three times its
// cost, so few, large requests are most of what it costs to play.
constexpr std::int64_t kRequestSamples = 16 * kPeriodSamples;
// The stream's buffer on the server. With ADJUST_LATENCY the sink runs at
// about (buffer - 2 requests) / 2: 4 ms here, off its 0.5 ms minimum, which
// costs the server far more; and no further ahead than a cut can reach on a
// sink that does not rewind.
constexpr std::int64_t kBufferSamples = 2 * kRequestSamples + kPeriodSamples;
// After an underrun sound resumes with this much, not a whole buffer.
constexpr std::int64_t kPrebufSamples = kPeriodSamples;
// A fade written into the server's buffer starts this far past where the
// server was reading when it last said, plus the time since: ahead of the
// reply's trip back and of the sink taking its next piece.
constexpr std::int64_t kFadeAheadUs = 2 * kMicrosPerMilli;
// With its buffer full the server asks again a request's worth later; its
// messages are read this long after that, so the request and what the server
// sent before it (a release of the shared memory) come in one wake-up.
constexpr Micros kRequestLateUs = 2 * kMicrosPerMilli;
// pipewire-pulse takes a graph quantum from the stream's buffer at the start
// of each cycle and reports where it took up to: everything past that can
// still be written over, and a write over what it took already does nothing
// (measured: no sound comes back). So there the fade goes straight at the read
// position; the 2 ms above cost a cut 2 ms there. The server takes the fade
// within a quantum: 256 samples, what it makes of this stream's buffer
// (node.latency 256/48000). On a graph forced to a longer one the stream may
// stop before the fade is taken, and the sound ends without it.
constexpr Micros kPipeWireFadeAheadUs = 0;
constexpr Micros kPipeWireTakeUs = 256 * kMicrosPerSecond / 48000 + 1;
// Once the fade has been read, the stream stops this much later.
constexpr Micros kStopMarginUs = kMicrosPerMilli;
// What was written is kept this long (in samples, a power of two) for a fade.
constexpr std::int64_t kHistorySamples = 16384;
constexpr auto kSampleBytes = static_cast<std::int64_t>(sizeof(std::int16_t));

// An operation whose answer nobody waits for.
void done(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

std::uint32_t bytes(std::int64_t samples) { return static_cast<std::uint32_t>(samples * kSampleBytes); }

class PulseAudioDevice final : public AudioDevice {
 public:
  PulseAudioDevice(EventLoop& loop, int sampleRateHz, SampleSource& source, const DeviceTimings& timings,
                   std::function<void()> changed)
      : loop_(loop),
        api_(loop),
        sampleRateHz_(sampleRateHz),
        source_(source),
        timings_(timings),
        changed_(std::move(changed)),
        history_(static_cast<std::size_t>(kHistorySamples)) {}

  ~PulseAudioDevice() override {
    loop_.remove(hangTimer_);
    loop_.remove(stopTimer_);
    loop_.remove(notify_);
    if (stream_ != nullptr) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
  }
  PulseAudioDevice(const PulseAudioDevice&) = delete;
  PulseAudioDevice& operator=(const PulseAudioDevice&) = delete;

  void connect() {
    notify_ = loop_.defer([this] {
      loop_.enableDefer(notify_, false);
      changed_();
    });
    loop_.enableDefer(notify_, false);
    hangTimer_ = loop_.timer(monotonicNowUs() + timings_.hangUs, [this] {
      if (state_ == State::Connecting) fail("the sound server does not answer", false);
    });
    context_ = pa_context_new(api_.api(), "speakerfx");
    if (context_ == nullptr) return fail("cannot start the PulseAudio client", false);
    pa_context_set_state_callback(context_, &PulseAudioDevice::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("no PulseAudio server", true);
  }

  Phase phase() const override {
    if (state_ == State::Failed) return Phase::Failed;
    return state_ == State::Connecting ? Phase::Opening : Phase::Open;
  }
  std::string failure() const override { return failure_; }
  bool absent() const override { return absent_; }
  std::int64_t blockSamples() const override { return kRequestSamples; }

  Take take(Micros nowUs) const override {
    // Requests come a request's worth apart: that long beyond a period is no fault.
    const Micros beyondPeriodUs = (kRequestSamples - kPeriodSamples) * kMicrosPerSecond / sampleRateHz_;
    if (state_ == State::Playing && started_)
      return nowUs - lastRequestUs_ <= timings_.notTakingUs + beyondPeriodUs ? Take::Taking : Take::NotTaking;
    if (state_ == State::Playing || (state_ == State::Resting && playWanted_) || state_ == State::Stopping)
      return Take::Starting;
    return Take::NotTaking;
  }

  std::optional<std::string> fault(Micros nowUs) const override {
    if (lost_) return std::string("the sound output was lost");
    // A cut waits for the server's word on where it reads: one that never comes has stopped.
    if (state_ == State::Stopping && nowUs - stoppingSinceUs_ > timings_.stallUs)
      return std::string("the sound output stopped taking samples");
    if (state_ != State::Playing) return std::nullopt;
    // Counted from when the next request was due.
    if (started_ && nowUs - lastRequestUs_ > timings_.stallUs + requestUs()) return std::string("the sound output stopped taking samples");
    if (!started_ && nowUs - playAskedUs_ > timings_.startLimitUs) return std::string("the sound output did not start");
    return std::nullopt;
  }

  void play() override {
    api_.release();
    playWanted_ = true;
    queued();
  }

  void rest() override {
    api_.release();
    playWanted_ = false;
    // The tail of the sound, shorter than an onset, still starts.
    if (state_ == State::Resting && source_.readySamples() > 0) startPlaying();
    if (state_ == State::Playing && source_.readySamples() == 0) stopIfDrained();
  }

  void cut() override {
    if (state_ != State::Playing) return;
    api_.release();  // the server's answer is wanted at once
    state_ = State::Stopping;
    stoppingSinceUs_ = monotonicNowUs();
    pa_operation* asked = pa_stream_update_timing_info(stream_, &PulseAudioDevice::onCutTiming, this);
    if (asked == nullptr) return stop();
    pa_operation_unref(asked);
  }

  void queued() override {
    if (state_ == State::Resting && playWanted_ && source_.readySamples() >= onsetSamples()) return startPlaying();
    if (state_ != State::Playing) return;
    // What the server asked for and did not get yet: in one write once it is
    // all there, or in periods while it fills its buffer at the start. Counted
    // here: each call into the client library costs a system call or two.
    const std::int64_t ready = source_.readySamples();
    if (owedSamples_ > 0 && ready >= std::min(owedSamples_, kPeriodSamples)) write(std::min(owedSamples_, ready));
  }

  Micros nextRoomUs(Micros) const override { return EventLoop::kNever; }

 private:
  Micros requestUs() const { return kRequestSamples * kMicrosPerSecond / sampleRateHz_; }

  enum class State { Connecting, Resting, Playing, Stopping, Failed };

  void fail(const std::string& why, bool absent) {
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    failure_ = why;
    absent_ = absent;
    tellChanged();
  }

  // The session hears of it from the loop, not inside one of its own calls.
  void tellChanged() { loop_.enableDefer(notify_, true); }

  void onContextReady() {
    pa_operation* asked = pa_context_get_server_info(context_, &PulseAudioDevice::onServerInfo, this);
    if (asked == nullptr) return fail(pa_strerror(pa_context_errno(context_)), false);
    pa_operation_unref(asked);
  }

  // A stream on a server without an output would fail with a reason of no use to the user.
  void onServer(const pa_server_info* info) {
    if (state_ != State::Connecting) return;
    if (info == nullptr || info->default_sink_name == nullptr || info->default_sink_name[0] == '\0')
      return fail("the sound server has no output device", false);
    // "PulseAudio (on PipeWire 0.3.65)"
    pipeWire_ = info->server_name != nullptr && std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(sampleRateHz_), 1};
    stream_ = pa_stream_new(context_, "speakerfx", &spec, nullptr);
    if (stream_ == nullptr) return fail(pa_strerror(pa_context_errno(context_)), false);
    pa_stream_set_state_callback(stream_, &PulseAudioDevice::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseAudioDevice::onWritable, this);
    pa_stream_set_underflow_callback(stream_, &PulseAudioDevice::onUnderflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes(kBufferSamples);
    attr.prebuf = bytes(kPrebufSamples);
    attr.minreq = bytes(kRequestSamples);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Corked from the start: the first sound is the first data, with no silence before it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
      fail(pa_strerror(pa_context_errno(context_)), false);
  }

  void startPlaying() {
    const std::int64_t ready = std::min(source_.readySamples(), kBufferSamples);
    // An onset of less than the server waits for (a tail before a rest) is made up with silence.
    write(ready, std::max<std::int64_t>(0, kPrebufSamples - ready));
    done(pa_stream_cork(stream_, 0, nullptr, nullptr));
    learnOwed();
    state_ = State::Playing;
    started_ = false;
    playAskedUs_ = monotonicNowUs();
    lastRequestUs_ = playAskedUs_;
  }

  // Everything handed on has been played and no more is wanted: the stream
  // rests corked and empty, and the sink may suspend.
  void stopIfDrained() {
    if (playWanted_ || source_.readySamples() > 0) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing != nullptr && !timing->read_index_corrupt && !timing->write_index_corrupt &&
        timing->write_index > timing->read_index)
      return;  // the underrun that follows stops it
    stop();
  }

  void stop() {
    api_.release();
    loop_.restart(stopTimer_, EventLoop::kNever);
    done(pa_stream_cork(stream_, 1, nullptr, nullptr));
    done(pa_stream_flush(stream_, nullptr, nullptr));
    // The flush moves the server's write position: learn it before the next fade needs it.
    done(pa_stream_update_timing_info(stream_, nullptr, nullptr));
    state_ = State::Resting;
    if (playWanted_ && source_.readySamples() >= onsetSamples()) startPlaying();
  }

  // An onset starts the stream with at least what the server waits for before
  // it plays (pipewire-pulse makes that a request's worth): the program makes
  // that much in a moment, and a smaller first write would only wait there.
  std::int64_t onsetSamples() const {
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    const std::int64_t prebuf = attr == nullptr ? 0 : static_cast<std::int64_t>(attr->prebuf) / kSampleBytes;
    return std::clamp(prebuf, kPeriodSamples, kRequestSamples);
  }

  // Writes up to samples from the source (and padSamples of silence after them) at the end of the stream.
  void write(std::int64_t samples, std::int64_t padSamples = 0) {
    chunk_.resize(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0)));
    const auto taken = static_cast<std::int64_t>(source_.take(chunk_));
    chunk_.resize(static_cast<std::size_t>(taken + padSamples), 0);
    if (chunk_.empty()) return;
    if (pa_stream_write(stream_, chunk_.data(), chunk_.size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return loseStream();
    for (const std::int16_t v : chunk_) history_[static_cast<std::size_t>(writtenSamples_++ & (kHistorySamples - 1))] = v;
    owedSamples_ = std::max<std::int64_t>(0, owedSamples_ - static_cast<std::int64_t>(chunk_.size()));
  }

  void learnOwed() {
    const std::size_t writable = pa_stream_writable_size(stream_);
    owedSamples_ = writable == static_cast<std::size_t>(-1) ? 0 : static_cast<std::int64_t>(writable) / kSampleBytes;
  }

  // The loop, when the server asks for more.
  void fill() {
    lastRequestUs_ = monotonicNowUs();
    if (state_ != State::Playing) return;
    started_ = true;
    learnOwed();
    const std::int64_t want = std::min(owedSamples_, source_.readySamples());
    if (want > 0) write(want);
    if (owedSamples_ == 0 && state_ == State::Playing)
      api_.holdInputUntil(lastRequestUs_ + requestUs() + kRequestLateUs);
  }

  // The loop, with the server's read position after a key: from a little past
  // it to the end of what was written, the same samples fading out, then
  // silence; once the server has read the fade the stream stops.
  void fadeOutFromServer() {
    if (state_ != State::Stopping) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index_corrupt) return stop();
    const ServerTiming t{timing->read_index, timing->write_index, timing->write_index_corrupt == 0,
                         static_cast<std::int64_t>(pa_timeval_age(&timing->timestamp))};
    const Micros aheadUs = pipeWire_ ? kPipeWireFadeAheadUs : kFadeAheadUs;
    const ServerPlace place = serverPlace(t, writtenSamples_, sampleRateHz_, aheadUs);
    const Stretch stretch = fadeStretch(place, writtenSamples_, kHistorySamples);
    if (stretch.from == stretch.to) return stop();  // all of it is being played already
    fade_.resize(static_cast<std::size_t>(stretch.to - stretch.from));
    for (std::int64_t i = stretch.from; i < stretch.to; ++i)
      fade_[static_cast<std::size_t>(i - stretch.from)] = history_[static_cast<std::size_t>(i & (kHistorySamples - 1))];
    const int fadeLength = cutFadeSamples(sampleRateHz_);
    fadeOutCut(fade_, fadeLength);
    const std::int64_t fadeSamples = std::min<std::int64_t>(fadeLength, stretch.to - stretch.from);
    if (pa_stream_write(stream_, fade_.data(), fade_.size() * sizeof(std::int16_t), nullptr,
                        (stretch.from + place.skew) * kSampleBytes, PA_SEEK_ABSOLUTE) < 0)
      return loseStream();
    // The fade ends fadeSamples past `from`, which lies aheadUs past the read position.
    const Micros untilReadUs =
        aheadUs + (pipeWire_ ? kPipeWireTakeUs : 0) + fadeSamples * kMicrosPerSecond / sampleRateHz_;
    loop_.remove(stopTimer_);
    stopTimer_ = loop_.timer(monotonicNowUs() + untilReadUs + kStopMarginUs, [this] {
      if (state_ == State::Stopping) stop();
    });
  }

  void loseStream() {
    lost_ = true;
    tellChanged();
  }

  static void onCutTiming(pa_stream*, int success, void* self) {
    auto& device = *static_cast<PulseAudioDevice*>(self);
    if (success)
      device.fadeOutFromServer();
    else if (device.state_ == State::Stopping)
      device.stop();
  }
  static void onWritable(pa_stream*, std::size_t, void* self) { static_cast<PulseAudioDevice*>(self)->fill(); }
  static void onUnderflow(pa_stream*, void* self) {
    auto& device = *static_cast<PulseAudioDevice*>(self);
    // A program that fell behind resumes with its next write; one that is done rests.
    if (device.state_ == State::Playing && !device.playWanted_ && device.source_.readySamples() == 0) device.stop();
  }
  static void onServerInfo(pa_context*, const pa_server_info* info, void* self) {
    static_cast<PulseAudioDevice*>(self)->onServer(info);
  }

  static void onContextState(pa_context* context, void* self) {
    auto& device = *static_cast<PulseAudioDevice*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        device.onContextReady();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // Before it was ready there is no server there; after, it went away.
        if (device.state_ == State::Connecting && device.stream_ == nullptr)
          device.fail("no PulseAudio server", true);
        else
          device.loseStream();
        break;
      default:
        break;
    }
  }

  static void onStreamState(pa_stream* stream, void* self) {
    auto& device = *static_cast<PulseAudioDevice*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        if (device.state_ != State::Connecting) break;
        device.state_ = State::Resting;
        device.loop_.remove(device.hangTimer_);
        device.tellChanged();
        device.queued();  // sound may have been waiting for the stream
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        if (device.state_ == State::Connecting)
          device.fail(pa_strerror(pa_context_errno(pa_stream_get_context(stream))), false);
        else
          device.loseStream();
        break;
      default:
        break;
    }
  }

  EventLoop& loop_;
  PulseLoopApi api_;
  int sampleRateHz_;
  SampleSource& source_;
  DeviceTimings timings_;
  std::function<void()> changed_;
  EventLoop::Id notify_ = 0;
  EventLoop::Id hangTimer_ = 0;
  EventLoop::Id stopTimer_ = 0;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;

  State state_ = State::Connecting;
  std::string failure_;
  bool absent_ = false;
  bool lost_ = false;
  bool pipeWire_ = false;    // the server is PipeWire's pulse server
  bool playWanted_ = false;
  bool started_ = false;     // the server has asked since the stream was uncorked
  Micros playAskedUs_ = 0;
  Micros lastRequestUs_ = 0;
  Micros stoppingSinceUs_ = 0;
  std::vector<std::int16_t> chunk_;
  std::vector<std::int16_t> history_;  // the last samples written, by their place in the stream
  std::vector<std::int16_t> fade_;     // what a cut writes over the server's buffer
  std::int64_t writtenSamples_ = 0;    // the stream's write position, in our own count
  std::int64_t owedSamples_ = 0;       // asked for by the server and not written yet
};

}  // namespace

std::unique_ptr<AudioDevice> PulseAudioOpener::open(EventLoop& loop, int sampleRateHz, SampleSource& source,
                                                    const DeviceTimings& timings, std::function<void()> changed) {
  auto device = std::make_unique<PulseAudioDevice>(loop, sampleRateHz, source, timings, std::move(changed));
  device->connect();
  return device;
}

}  // namespace sfx
