#include "services/audio/internal/pulse_audio_device.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sfx {

namespace {

// The server asks for this many periods at a time: each request wakes this
// process a few times, so fewer requests are most of what it costs to play. A
// key no longer waits on what the server holds (a cut fades it out there).
constexpr std::uint32_t kRequestPeriods = 4;
// The stream's buffer on the server, in periods: a request's worth plus one
// more, so that a late wake does not leave a hole. (PulseAudio makes it at
// least two requests' worth: 64.5 ms here.)
constexpr std::uint32_t kBufferPeriods = kRequestPeriods + 1;
// A server that gives no answer for this long does not answer; the keeper tries again.
constexpr pa_usec_t kAnswerWithinUs = PA_USEC_PER_SEC;
// A fade written into the server's buffer starts this far past where the
// server was reading when it last said, plus the time since: ahead of the
// reply's trip back and of the sink taking its next piece.
constexpr pa_usec_t kFadeAheadUs = 2 * PA_USEC_PER_MSEC;
// What was written is kept this long (in samples, a power of two) for a fade.
constexpr std::int64_t kHistorySamples = 8192;
constexpr auto kSampleBytes = static_cast<std::int64_t>(sizeof(std::int16_t));

class PulseAudioDevice final : public AudioDevice {
 public:
  PulseAudioDevice(int sampleRateHz, int periodSamples, std::shared_ptr<SampleSource> source)
      : sampleRateHz_(sampleRateHz),
        periodSamples_(periodSamples),
        source_(std::move(source)),
        chunk_(static_cast<std::size_t>(periodSamples) * kBufferPeriods),
        history_(static_cast<std::size_t>(kHistorySamples)) {}

  ~PulseAudioDevice() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    // The loop only polls: it stops at once even when the server hangs.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  PulseAudioDevice(const PulseAudioDevice&) = delete;
  PulseAudioDevice& operator=(const PulseAudioDevice&) = delete;

  // Connects the context and then the stream, waiting for each; nothing
  // (no error) when there is no server at all.
  std::optional<Status> connect(int sampleRateHz) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return Error{"cannot start the PulseAudio client"};
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "speakerfx");
    if (context_ == nullptr) return Error{"cannot start the PulseAudio client"};
    pa_context_set_state_callback(context_, &PulseAudioDevice::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;
    if (pa_threaded_mainloop_start(loop_) < 0) return Error{"cannot start the PulseAudio client"};

    pa_threaded_mainloop_lock(loop_);
    std::optional<Status> connected = connectContext();
    if (connected && connected->ok()) connected = connectStream(sampleRateHz);
    pa_threaded_mainloop_unlock(loop_);
    return connected;
  }

  // What the server takes at once: the program keeps that much and a little more ready.
  std::int64_t periodSamples() const override { return periodSamples_ * kRequestPeriods; }
  bool lost() override { return lost_.load(); }

  // Asks the server where it is reading; the answer writes the fade over what
  // it holds. With the loop locked no pull comes between taken() and the ask.
  void fadeOutHandedOn(const std::function<void()>& taken) override {
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      if (pa_operation* asked = pa_stream_update_timing_info(stream_, &PulseAudioDevice::onTiming, this)) {
        taken();
        pa_operation_unref(asked);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  // Asks the server where it is reading; the answer writes what is queued over
  // the silence it holds.
  void playOnsetNow() override {
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY)
      if (pa_operation* asked = pa_stream_update_timing_info(stream_, &PulseAudioDevice::onOnsetTiming, this))
        pa_operation_unref(asked);
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  // With the loop locked: the server answers and has an output (a stream on a
  // server without one would fail with a reason of no use to the user).
  std::optional<Status> connectContext() {
    const pa_usec_t deadlineUs = pa_rtclock_now() + kAnswerWithinUs;
    if (!waitFor([this] { return pa_context_get_state(context_) != PA_CONTEXT_CONNECTING &&
                                 pa_context_get_state(context_) != PA_CONTEXT_AUTHORIZING &&
                                 pa_context_get_state(context_) != PA_CONTEXT_SETTING_NAME &&
                                 pa_context_get_state(context_) != PA_CONTEXT_UNCONNECTED; },
                 deadlineUs))
      return Error{"the sound server does not answer"};
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return std::nullopt;  // no server there
    ServerLook look;
    pa_operation* asked = pa_context_get_server_info(context_, &PulseAudioDevice::onServerInfo, &look);
    if (asked == nullptr) return Error{pa_strerror(pa_context_errno(context_))};
    look.loop = loop_;
    const bool answered = waitFor([&look] { return look.answered; }, deadlineUs);
    pa_operation_cancel(asked);
    pa_operation_unref(asked);
    if (!answered) return Error{"the sound server does not answer"};
    if (!look.hasOutput) return Error{"the sound server has no output device"};
    return Status{};
  }

  // With the loop locked, the context ready.
  Status connectStream(int sampleRateHz) {
    const pa_usec_t deadlineUs = pa_rtclock_now() + kAnswerWithinUs;
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(sampleRateHz), 1};
    stream_ = pa_stream_new(context_, "speakerfx", &spec, nullptr);
    if (stream_ == nullptr) return Error{pa_strerror(pa_context_errno(context_))};
    pa_stream_set_state_callback(stream_, &PulseAudioDevice::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseAudioDevice::onWritable, this);
    // The server asks for whole periods at a time and holds one more; the
    // sink's own latency is fitted to that.
    const auto periodBytes = static_cast<std::uint32_t>(periodSamples_ * static_cast<std::int64_t>(sizeof(std::int16_t)));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = periodBytes * kBufferPeriods;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = periodBytes * kRequestPeriods;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
      return Error{pa_strerror(pa_context_errno(context_))};
    if (!waitFor([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING &&
                                 pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED; },
                 deadlineUs))
      return Error{"the sound server does not answer"};
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return Error{pa_strerror(pa_context_errno(context_))};
    return {};
  }

  // Waits on the loop (locked) until done() or the deadline, whichever is first.
  template <typename Done>
  bool waitFor(Done done, pa_usec_t deadlineUs) {
    timedOut_ = false;
    pa_time_event* timer = pa_context_rttime_new(context_, deadlineUs, &PulseAudioDevice::onTimeout, this);
    while (!done() && !timedOut_) pa_threaded_mainloop_wait(loop_);
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
  }

  // The loop's thread, whenever the server wants more: whole periods, as many
  // as it has room for, in one write (each write is a message to the server).
  void fill() {
    const auto periodSamples = static_cast<std::size_t>(periodSamples_);
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return;
    // A write over what the server holds (a fade, an onset) counts, to the
    // client library, as that much more written: it is still owed.
    const std::size_t roomSamples = writable / sizeof(std::int16_t) + static_cast<std::size_t>(owedSamples_);
    const std::size_t periods = roomSamples / periodSamples;
    if (periods == 0) return;
    chunk_.resize(periods * periodSamples);
    if (const std::size_t sound = source_->pull(chunk_); sound > 0)
      soundEndSamples_ = writtenSamples_ + static_cast<std::int64_t>(sound);
    owedSamples_ = std::max<std::int64_t>(0, owedSamples_ - static_cast<std::int64_t>(chunk_.size()));
    if (pa_stream_write(stream_, chunk_.data(), chunk_.size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      lost_.store(true);
      return;
    }
    for (const std::int16_t v : chunk_) history_[static_cast<std::size_t>(writtenSamples_++ & (kHistorySamples - 1))] = v;
  }

  // The loop's thread, with the server's read position: from a little past it
  // to the end of what was written, the same samples fading out, then silence.
  void fadeOutFromServer() {
    const std::optional<ServerPlace> place = serverPlace();
    if (!place) return;
    const std::int64_t from = std::max(place->firstRewritable, writtenSamples_ - kHistorySamples + 1);
    if (from >= writtenSamples_) return;  // all of it is being played already
    fade_.assign(static_cast<std::size_t>(writtenSamples_ - from), 0);
    soundEndSamples_ = std::min(soundEndSamples_, from + kCutFadeSamples);
    for (std::int64_t i = 0; i < std::min<std::int64_t>(kCutFadeSamples, writtenSamples_ - from); ++i) {
      const std::int16_t v = history_[static_cast<std::size_t>((from + i) & (kHistorySamples - 1))];
      fade_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(v * (kCutFadeSamples - i) / (kCutFadeSamples + 1));
    }
    rewrite(from, place->skew);
  }

  // The loop's thread, with the server's read position: the silence it holds
  // (what was handed on while nothing sounded) gives way to what is queued, as
  // much as is ready in whole periods, from a little past where it reads; the
  // stream goes on from the end of that (what the server held beyond it is
  // written over as the server asks again). What still sounds (a fade, a tail)
  // is left alone.
  void startOnsetFromServer() {
    const std::optional<ServerPlace> place = serverPlace();
    if (!place) return;
    const std::int64_t from =
        std::max({place->firstRewritable, soundEndSamples_, writtenSamples_ - kHistorySamples + 1});
    if (from >= writtenSamples_) return;  // no silence held: the next request takes the onset
    const std::int64_t held = writtenSamples_ - from;
    const std::int64_t periods = std::min(source_->readySamples() / periodSamples_, (held + periodSamples_ - 1) / periodSamples_);
    if (periods == 0) return;
    fade_.resize(static_cast<std::size_t>(periods * periodSamples_));
    soundEndSamples_ = from + static_cast<std::int64_t>(source_->pull(fade_));
    rewrite(from, place->skew);
  }

  // Where the server reads, in the stream's own positions, and the first
  // sample that can still be written over.
  struct ServerPlace {
    std::int64_t firstRewritable;
    std::int64_t skew;  // the server's positions are ours plus this
  };
  std::optional<ServerPlace> serverPlace() const {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index_corrupt) return std::nullopt;
    const pa_usec_t aheadUs = pa_timeval_age(&timing->timestamp) + kFadeAheadUs;
    // The server moves its write position on by itself when it runs dry.
    const std::int64_t skew = timing->write_index_corrupt ? 0 : timing->write_index / kSampleBytes - writtenSamples_;
    const std::int64_t readAt = timing->read_index / kSampleBytes - skew;
    return ServerPlace{readAt + static_cast<std::int64_t>(aheadUs) * sampleRateHz_ / static_cast<std::int64_t>(PA_USEC_PER_SEC),
                       skew};
  }

  // Writes fade_ over the stream from sample `from` on, where the stream then
  // goes on (it may reach past what was written, or end short of it).
  void rewrite(std::int64_t from, std::int64_t skew) {
    const auto count = static_cast<std::int64_t>(fade_.size());
    for (std::int64_t i = 0; i < count; ++i)
      history_[static_cast<std::size_t>((from + i) & (kHistorySamples - 1))] = fade_[static_cast<std::size_t>(i)];
    writtenSamples_ = from + count;
    if (pa_stream_write(stream_, fade_.data(), fade_.size() * sizeof(std::int16_t), nullptr, (from + skew) * kSampleBytes,
                        PA_SEEK_ABSOLUTE) < 0)
      lost_.store(true);
    // The client library counts a write over what the server holds as more
    // written, and may not agree with the server on it: once the server has
    // taken the write, what it holds is looked at again and the shortfall made up.
    if (pa_operation* asked = pa_stream_update_timing_info(stream_, &PulseAudioDevice::onResync, this))
      pa_operation_unref(asked);
  }

  // The loop's thread: owed is what the server's buffer lacks beyond what it has asked for.
  void resync() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (timing == nullptr || attr == nullptr || timing->read_index_corrupt || timing->write_index_corrupt ||
        writable == static_cast<std::size_t>(-1))
      return;
    const std::int64_t heldBytes = timing->write_index - timing->read_index;
    const std::int64_t lackBytes = static_cast<std::int64_t>(attr->tlength) - heldBytes - static_cast<std::int64_t>(writable);
    owedSamples_ = std::max<std::int64_t>(0, lackBytes / static_cast<std::int64_t>(sizeof(std::int16_t)));
    fill();
  }

  static void onResync(pa_stream*, int success, void* self) {
    if (success) static_cast<PulseAudioDevice*>(self)->resync();
  }

  struct ServerLook {
    pa_threaded_mainloop* loop = nullptr;
    bool answered = false;
    bool hasOutput = false;
  };

  static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto& look = *static_cast<ServerLook*>(userdata);
    look.answered = true;
    look.hasOutput = info != nullptr && info->default_sink_name != nullptr && info->default_sink_name[0] != '\0';
    pa_threaded_mainloop_signal(look.loop, 0);
  }

  static void onTiming(pa_stream*, int success, void* self) {
    if (success) static_cast<PulseAudioDevice*>(self)->fadeOutFromServer();
  }

  static void onOnsetTiming(pa_stream*, int success, void* self) {
    if (success) static_cast<PulseAudioDevice*>(self)->startOnsetFromServer();
  }

  static void onWritable(pa_stream*, std::size_t, void* self) { static_cast<PulseAudioDevice*>(self)->fill(); }

  static void onContextState(pa_context* context, void* userdata) {
    auto& self = *static_cast<PulseAudioDevice*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) self.lost_.store(true);
    pa_threaded_mainloop_signal(self.loop_, 0);
  }

  static void onStreamState(pa_stream* stream, void* userdata) {
    auto& self = *static_cast<PulseAudioDevice*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self.lost_.store(true);
    pa_threaded_mainloop_signal(self.loop_, 0);
  }

  static void onTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto& self = *static_cast<PulseAudioDevice*>(userdata);
    self.timedOut_ = true;
    pa_threaded_mainloop_signal(self.loop_, 0);
  }

  int sampleRateHz_;
  std::int64_t periodSamples_;
  std::shared_ptr<SampleSource> source_;
  std::vector<std::int16_t> chunk_;
  std::vector<std::int16_t> history_;  // the last samples written, by their place in the stream
  std::vector<std::int16_t> fade_;     // what is written over the server's buffer
  std::int64_t writtenSamples_ = 0;    // the stream's write position
  std::int64_t soundEndSamples_ = 0;   // where what was written last held sound: silence follows
  std::int64_t owedSamples_ = 0;       // written over, not yet made up for
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool timedOut_ = false;  // guarded by the loop's lock
  std::atomic<bool> lost_{false};
};

}  // namespace

std::optional<Result<std::unique_ptr<AudioDevice>>> openPulseStream(int sampleRateHz, int periodSamples,
                                                                    std::shared_ptr<SampleSource> source) {
  auto device = std::make_unique<PulseAudioDevice>(sampleRateHz, periodSamples, std::move(source));
  const std::optional<Status> connected = device->connect(sampleRateHz);
  if (!connected) return std::nullopt;
  if (!connected->ok()) return connected->error();
  return std::unique_ptr<AudioDevice>(std::move(device));
}

}  // namespace sfx
