#include "services/audio/internal/pulse_audio_device.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <atomic>
#include <string>
#include <vector>

namespace sfx {

namespace {

// An open that gets no answer for this long gives up; the keeper tries again.
constexpr pa_usec_t kAnswerWithinUs = 2 * PA_USEC_PER_SEC;

class PulseAudioDevice final : public AudioDevice {
 public:
  PulseAudioDevice(int periodSamples, std::shared_ptr<SampleSource> source)
      : periodSamples_(periodSamples), source_(std::move(source)), chunk_(static_cast<std::size_t>(periodSamples)) {}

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

  // Connects the context and then the stream, waiting for each.
  Status connect(int sampleRateHz) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return Error{"cannot start the PulseAudio client"};
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "speakerfx");
    if (context_ == nullptr) return Error{"cannot start the PulseAudio client"};
    pa_context_set_state_callback(context_, &PulseAudioDevice::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Error{pa_strerror(pa_context_errno(context_))};
    if (pa_threaded_mainloop_start(loop_) < 0) return Error{"cannot start the PulseAudio client"};

    pa_threaded_mainloop_lock(loop_);
    Status connected = connectStream(sampleRateHz);
    pa_threaded_mainloop_unlock(loop_);
    return connected;
  }

  std::int64_t periodSamples() const override { return periodSamples_; }
  bool lost() override { return lost_.load(); }

 private:
  // With the loop locked.
  Status connectStream(int sampleRateHz) {
    const pa_usec_t deadlineUs = pa_rtclock_now() + kAnswerWithinUs;
    if (!waitFor([this] { return pa_context_get_state(context_) != PA_CONTEXT_CONNECTING &&
                                 pa_context_get_state(context_) != PA_CONTEXT_AUTHORIZING &&
                                 pa_context_get_state(context_) != PA_CONTEXT_SETTING_NAME &&
                                 pa_context_get_state(context_) != PA_CONTEXT_UNCONNECTED; },
                 deadlineUs))
      return Error{"the sound server does not answer"};
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return Error{pa_strerror(pa_context_errno(context_))};

    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(sampleRateHz), 1};
    stream_ = pa_stream_new(context_, "speakerfx", &spec, nullptr);
    if (stream_ == nullptr) return Error{pa_strerror(pa_context_errno(context_))};
    pa_stream_set_state_callback(stream_, &PulseAudioDevice::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseAudioDevice::onWritable, this);
    // The server asks for a whole period at a time and holds a few ahead; the
    // sink's own latency is fitted to that.
    const auto periodBytes = static_cast<std::uint32_t>(periodSamples_ * static_cast<std::int64_t>(sizeof(std::int16_t)));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = periodBytes * kPulseBufferPeriods;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = periodBytes;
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

  // The loop's thread, whenever the server wants more: whole periods, as many as it has room for.
  void fill() {
    const std::size_t periodBytes = chunk_.size() * sizeof(std::int16_t);
    for (std::size_t room = pa_stream_writable_size(stream_); room != static_cast<std::size_t>(-1) && room >= periodBytes;
         room -= periodBytes) {
      source_->pull(chunk_);
      if (pa_stream_write(stream_, chunk_.data(), periodBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        lost_.store(true);
        return;
      }
    }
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

  std::int64_t periodSamples_;
  std::shared_ptr<SampleSource> source_;
  std::vector<std::int16_t> chunk_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool timedOut_ = false;  // guarded by the loop's lock
  std::atomic<bool> lost_{false};
};

}  // namespace

Result<std::unique_ptr<AudioDevice>> PulseAudioOpener::open(int sampleRateHz, int periodSamples,
                                                            std::shared_ptr<SampleSource> source) {
  auto device = std::make_unique<PulseAudioDevice>(periodSamples, std::move(source));
  if (auto connected = device->connect(sampleRateHz); !connected) return Error{connected.error().message};
  return std::unique_ptr<AudioDevice>(std::move(device));
}

}  // namespace sfx
