/*
 * Plays a test signal straight through libpulse, with the server connection on a thread of its
 * own. open() builds the loop, context and stream in that order and waits for each connection to
 * be ready; the other methods then take the loop's lock and issue commands on the stream.
 * Callbacks run on the loop's thread with the lock already held: they wake waiting callers, answer
 * the server's requests for data according to the current feed, or overwrite queued sound with
 * silence once a timing report arrives. Impl is shared by both threads, so its fields are touched
 * only under that lock once the loop runs.
 */
#include "probe_stream.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace speakerfx_bench {

namespace {

constexpr int kRateHz = 48000;
constexpr std::int64_t kSampleBytes = 2;
// A square wave well above the figures' loudness threshold in every sample.
constexpr std::int16_t kLoudLevel = 12000;
// One millisecond at 48 kHz, so a full cycle is 96 samples, a 500 Hz tone.
constexpr std::int64_t kHalfCycleSamples = 48;

std::uint32_t bytesOf(std::int64_t samples) { return static_cast<std::uint32_t>(samples * kSampleBytes); }

// Holds the mainloop's lock for a scope.
class Locked {
 public:
  // Callbacks must not use this class: they run on the loop's thread, which already holds the
  // lock.
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

enum class Readiness { Waiting, Ready, Failed };

// With the lock held, waits on the loop's signal until `now()` is no longer Waiting.
template <typename Now>
bool waitUntilReady(pa_threaded_mainloop* loop, Now now) {
  // The state is tested before the first wait, so a change that came earlier is not missed. A
  // signal says only that something happened, hence the test after each one. The wait gives up the
  // lock while it sleeps, which lets the callbacks run.
  for (Readiness r = now(); r != Readiness::Ready; r = now()) {
    if (r == Readiness::Failed) return false;
    pa_threaded_mainloop_wait(loop);
  }
  return true;
}

}  // namespace

struct ProbeStream::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::int64_t loudWritten = 0;  // the square wave's phase runs on across writes
  // What onWritable answers a request with; None leaves the request unanswered, so the stream can
  // run dry.
  enum class Feed { None, Loud, Silence } feed = Feed::None;
  std::int64_t silenceAheadUs = 0;

  // Needs the lock free. Stopping the loop first ends its thread, so no callback can reach this
  // object while the stream and context go. The loop is freed last because the context uses its
  // API. The null checks let open() drop a half-built Impl.
  ~Impl() {
    if (loop != nullptr) pa_threaded_mainloop_stop(loop);
    if (stream != nullptr) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }

  std::vector<std::int16_t> loud(std::int64_t samples) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(samples));
    // Samples 0 to 47 are -12000, 48 to 95 are +12000, and so on. The counter carries over, so a
    // block ending at sample 60 is followed by 36 more high samples, not a new half cycle.
    for (std::int16_t& s : v) s = (loudWritten++ / kHalfCycleSamples) % 2 ? kLoudLevel : static_cast<std::int16_t>(-kLoudLevel);
    return v;
  }

  void write(const std::vector<std::int16_t>& v, std::int64_t offsetBytes = 0, pa_seek_mode_t seek = PA_SEEK_RELATIVE) {
    if (v.empty()) return;
    // With no free callback libpulse copies the data, so the vector may die after the call.
    pa_stream_write(stream, v.data(), v.size() * sizeof(std::int16_t), nullptr, offsetBytes, seek);
  }

  // Waits (the lock held) for an operation's end.
  void await(pa_operation* op) {
    // No operation means the request could not be made, and no signal would ever come. Must not be
    // called from a callback, since the loop's thread cannot wait for itself.
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
  }

  static void signal(pa_stream*, int, void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }
  static void onContextState(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }
  static void onStreamState(pa_stream*, void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }
  // Also called directly by feed(), with the lock held.
  static void onWritable(pa_stream*, std::size_t bytes, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    const auto samples = static_cast<std::int64_t>(bytes) / kSampleBytes;
    if (impl.feed == Feed::Loud) impl.write(impl.loud(samples));
    if (impl.feed == Feed::Silence) impl.write(std::vector<std::int16_t>(static_cast<std::size_t>(samples), 0));
  }

  // From the read position the server reported (moved on by its age while playing) plus aheadUs.
  void silenceFrom(std::int64_t aheadUs) {
    const pa_timing_info* t = pa_stream_get_timing_info(stream);
    // Without a report, or with an index that later commands have made unreliable, the place to
    // cut is unknown, so nothing is written.
    if (t == nullptr || t->read_index_corrupt || t->write_index_corrupt) return;
    const std::int64_t ageUs = t->playing ? static_cast<std::int64_t>(pa_timeval_age(&t->timestamp)) : 0;
    // With a read index of 9600 bytes, an age of 2000 us and 3000 us ahead, this is 4800 + 5000 *
    // 48000 / 1000000 = 5040 samples.
    const std::int64_t from = t->read_index / kSampleBytes + (ageUs + aheadUs) * kRateHz / 1'000'000;
    const std::int64_t to = t->write_index / kSampleBytes;
    // The server has already read, or soon will, everything written, so nothing is left to
    // overwrite.
    if (from >= to) return;
    // The block ends exactly at the old write index, so the write position is back where it was
    // and later writes follow without a gap or overlap.
    write(std::vector<std::int16_t>(static_cast<std::size_t>(to - from), 0), from * kSampleBytes, PA_SEEK_ABSOLUTE);
  }
  static void onCutTiming(pa_stream*, int success, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    if (success) impl.silenceFrom(impl.silenceAheadUs);
  }
};

ProbeStream::ProbeStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
ProbeStream::~ProbeStream() = default;

std::unique_ptr<ProbeStream> ProbeStream::open(const ProbeSetup& setup, std::string* why) {
  auto impl = std::make_unique<Impl>();
  impl->loop = pa_threaded_mainloop_new();
  if (impl->loop == nullptr) {
    *why = "no mainloop";
    return nullptr;
  }
  impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "speakerfx-bench-probe");
  pa_context_set_state_callback(impl->context, &Impl::onContextState, impl.get());
  // The connection is requested before the loop's thread starts, so no lock is needed up to here.
  // Autospawn is off, so a missing server is an error rather than a reason to start one.
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(impl->loop) < 0) {
    *why = pa_strerror(pa_context_errno(impl->context));
    return nullptr;
  }
  // Declared after impl, so on a failed return it unlocks before impl's destructor stops the loop.
  // On success the loop lives on in the returned object, so unlocking is still valid.
  Locked lock(impl->loop);
  const auto failed = [&] {
    *why = pa_strerror(pa_context_errno(impl->context));
    return nullptr;
  };
  if (!waitUntilReady(impl->loop, [&] {
        const pa_context_state_t s = pa_context_get_state(impl->context);
        return s == PA_CONTEXT_READY ? Readiness::Ready : PA_CONTEXT_IS_GOOD(s) ? Readiness::Waiting : Readiness::Failed;
      }))
    return failed();
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRateHz, 1};
  impl->stream = pa_stream_new(impl->context, "speakerfx-bench-probe", &spec, nullptr);
  pa_stream_set_state_callback(impl->stream, &Impl::onStreamState, impl.get());
  pa_stream_set_write_callback(impl->stream, &Impl::onWritable, impl.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = bytesOf(setup.tlengthSamples);
  attr.prebuf = bytesOf(setup.prebufSamples);
  attr.minreq = bytesOf(setup.minreqSamples);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // Asks the server to fit the sink's latency to tlength, so the target covers the whole path and
  // not just the stream's own buffer.
  unsigned flags = PA_STREAM_ADJUST_LATENCY;
  if (setup.startCorked) flags |= PA_STREAM_START_CORKED;
  if (setup.interpolateTiming) flags |= PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
  if (pa_stream_connect_playback(impl->stream, nullptr, &attr, static_cast<pa_stream_flags_t>(flags), nullptr, nullptr) < 0)
    return failed();
  if (!waitUntilReady(impl->loop, [&] {
        const pa_stream_state_t s = pa_stream_get_state(impl->stream);
        return s == PA_STREAM_READY ? Readiness::Ready : PA_STREAM_IS_GOOD(s) ? Readiness::Waiting : Readiness::Failed;
      }))
    return failed();
  return std::unique_ptr<ProbeStream>(new ProbeStream(std::move(impl)));
}

void ProbeStream::writeLoud(std::int64_t samples) {
  Locked lock(impl_->loop);
  impl_->write(impl_->loud(samples));
}

void ProbeStream::writeLoudAtRead(std::int64_t samples) {
  Locked lock(impl_->loop);
  // After an underrun the read position can be past the write position, and data put at the latter
  // would come too late to be heard.
  impl_->write(impl_->loud(samples), 0, PA_SEEK_RELATIVE_ON_READ);
}

void ProbeStream::cork(bool corked, bool waitForAnswer) {
  Locked lock(impl_->loop);
  pa_operation* op = pa_stream_cork(impl_->stream, corked ? 1 : 0, &Impl::signal, impl_.get());
  // Dropping the reference does not cancel the command; it only gives up watching it.
  if (waitForAnswer) impl_->await(op);
  else if (op != nullptr) pa_operation_unref(op);
}

void ProbeStream::flush(bool waitForAnswer) {
  Locked lock(impl_->loop);
  pa_operation* op = pa_stream_flush(impl_->stream, &Impl::signal, impl_.get());
  if (waitForAnswer) impl_->await(op);
  else if (op != nullptr) pa_operation_unref(op);
}

void ProbeStream::trigger() {
  Locked lock(impl_->loop);
  // Starts playback even if the prebuffer has not been filled.
  if (pa_operation* op = pa_stream_trigger(impl_->stream, nullptr, nullptr)) pa_operation_unref(op);
}

void ProbeStream::feed(bool loud) {
  Locked lock(impl_->loop);
  impl_->feed = loud ? Impl::Feed::Loud : Impl::Feed::Silence;
  // A request the server made earlier may not be repeated, so the room already open is filled now.
  // The size is -1 on error.
  const std::size_t writable = pa_stream_writable_size(impl_->stream);
  if (writable != static_cast<std::size_t>(-1) && writable > 0)
    Impl::onWritable(impl_->stream, writable, impl_.get());
}

void ProbeStream::stopFeeding() {
  Locked lock(impl_->loop);
  impl_->feed = Impl::Feed::None;
}

void ProbeStream::silenceFromRead(std::int64_t aheadUs, bool fresh) {
  Locked lock(impl_->loop);
  // Set before the cut, so that requests arriving afterwards are filled with silence and not with
  // more of the tone.
  impl_->feed = Impl::Feed::Silence;
  if (!fresh) return impl_->silenceFrom(aheadUs);
  // Kept for onCutTiming, which makes the cut on the loop's thread when the answer arrives; this
  // call does not wait for it.
  impl_->silenceAheadUs = aheadUs;
  if (pa_operation* op = pa_stream_update_timing_info(impl_->stream, &Impl::onCutTiming, impl_.get()))
    pa_operation_unref(op);
}

std::optional<ProbeTiming> ProbeStream::timing(bool fresh) {
  Locked lock(impl_->loop);
  // If the request cannot be made, await returns at once and the last known report is used.
  if (fresh) impl_->await(pa_stream_update_timing_info(impl_->stream, &Impl::signal, impl_.get()));
  const pa_timing_info* t = pa_stream_get_timing_info(impl_->stream);
  if (t == nullptr) return std::nullopt;
  return ProbeTiming{t->read_index / kSampleBytes, t->write_index / kSampleBytes,
                     static_cast<std::int64_t>(pa_timeval_age(&t->timestamp)), t->playing != 0};
}

std::string ProbeStream::describe() {
  Locked lock(impl_->loop);
  const pa_buffer_attr* a = pa_stream_get_buffer_attr(impl_->stream);
  if (a == nullptr) return "buffer unknown";
  char s[160];
  // Sizes are in bytes and a millisecond is 96 of them: 9600 bytes print as 100.0 ms.
  std::snprintf(s, sizeof s, "tlength %.1f ms, minreq %.1f ms, prebuf %.1f ms",
                a->tlength / (kSampleBytes * 48.0), a->minreq / (kSampleBytes * 48.0), a->prebuf / (kSampleBytes * 48.0));
  return s;
}

}  // namespace speakerfx_bench
