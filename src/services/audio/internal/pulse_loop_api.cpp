/*
 * Turns libpulse's requests for descriptor watches, timers and deferred calls into entries of the
 * program's EventLoop, and the loop's callbacks back into libpulse's. Each event object is owned
 * by a map keyed by its own address and carries the loop's id for its entry. Times pass through
 * one conversion to the loop's monotonic microseconds. One held flag masks read interest on all
 * descriptor watches at once, and a timer set aside for it lifts the mask again.
 */
#include "services/audio/internal/pulse_loop_api.h"

#include <poll.h>
#include <sys/time.h>

#include <map>

#include "services/events/event_loop.h"

// The types libpulse leaves to each main loop to define.
struct pa_io_event {
  // Untyped because these structs sit at global scope while Events is a private type of
  // PulseLoopApi; ownerOf() casts it back.
  void* owner;
  sfx::EventLoop::Id id;
  pa_io_event_cb_t cb;
  pa_io_event_destroy_cb_t destroy;
  void* userdata;
  int fd;
  short wanted;  // what libpulse asked for; held input aside
};
struct pa_time_event {
  void* owner;
  sfx::EventLoop::Id id;
  pa_time_event_cb_t cb;
  pa_time_event_destroy_cb_t destroy;
  void* userdata;
  // Handed to the callback as the event's time; disarming with a null time leaves the last value
  // here.
  timeval when;
};
struct pa_defer_event {
  void* owner;
  sfx::EventLoop::Id id;
  pa_defer_event_cb_t cb;
  pa_defer_event_destroy_cb_t destroy;
  void* userdata;
};

namespace sfx {

namespace {

// libpulse marks a time on its monotonic clock (CLOCK_MONOTONIC, as ours) by
// this bit in tv_usec; other times are on the wall clock.
constexpr suseconds_t kRtClockBit = static_cast<suseconds_t>(1) << 30;

// A null time means disarmed. A wall-clock time is turned into a distance from now: 100 s + 200000
// us, seen at 99 s + 900000 us, gives 1000000 - 700000 = 300000 us from now.
Micros monotonicFrom(const timeval* tv) {
  if (tv == nullptr) return EventLoop::kNever;
  // A real microsecond count stays below 1000000, far under this bit, so masking the bit off gives
  // back the plain value.
  if ((tv->tv_usec & kRtClockBit) != 0)
    return static_cast<Micros>(tv->tv_sec) * kMicrosPerSecond + (tv->tv_usec & ~kRtClockBit);
  timeval wall{};
  gettimeofday(&wall, nullptr);
  const Micros fromNowUs = (static_cast<Micros>(tv->tv_sec) - wall.tv_sec) * kMicrosPerSecond + (tv->tv_usec - wall.tv_usec);
  return monotonicNowUs() + fromNowUs;
}

// Hang-up and error need no bits here, since poll reports them whether asked or not.
short pollEventsFrom(pa_io_event_flags_t flags) {
  short events = 0;
  if (flags & PA_IO_EVENT_INPUT) events |= POLLIN;
  if (flags & PA_IO_EVENT_OUTPUT) events |= POLLOUT;
  return events;
}

pa_io_event_flags_t flagsFrom(short revents) {
  int flags = PA_IO_EVENT_NULL;
  if (revents & POLLIN) flags |= PA_IO_EVENT_INPUT;
  if (revents & POLLOUT) flags |= PA_IO_EVENT_OUTPUT;
  if (revents & POLLHUP) flags |= PA_IO_EVENT_HANGUP;
  if (revents & (POLLERR | POLLNVAL)) flags |= PA_IO_EVENT_ERROR;
  return static_cast<pa_io_event_flags_t>(flags);
}

}  // namespace

struct PulseLoopApi::Events {
  // The table's userdata and the loop's callbacks hold this object's address, so it has to stay
  // where it was made.
  explicit Events(EventLoop& l) : loop(l) {
    api.userdata = this;
    api.io_new = &ioNew;
    api.io_enable = &ioEnable;
    api.io_free = &ioFree;
    api.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; };
    api.time_new = &timeNew;
    api.time_restart = &timeRestart;
    api.time_free = &timeFree;
    api.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; };
    api.defer_new = &deferNew;
    api.defer_enable = &deferEnable;
    api.defer_free = &deferFree;
    api.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { e->destroy = cb; };
    // The loop belongs to the program, so a request from libpulse to quit does nothing.
    api.quit = [](pa_mainloop_api*, int) {};
  }

  // Each free erases its own map entry, which is what ends these loops, and still runs the destroy
  // callback. The EventLoop must outlive this object.
  ~Events() {
    loop.remove(releaseTimer);
    while (!ios.empty()) ioFree(ios.begin()->first);
    while (!times.empty()) timeFree(times.begin()->first);
    while (!defers.empty()) deferFree(defers.begin()->first);
  }

  static Events& of(pa_mainloop_api* a) { return *static_cast<Events*>(a->userdata); }

  static pa_io_event* ioNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t flags, pa_io_event_cb_t cb, void* userdata) {
    Events& self = of(a);
    auto event = std::make_unique<pa_io_event>(pa_io_event{&self, 0, cb, nullptr, userdata, fd, pollEventsFrom(flags)});
    pa_io_event* e = event.get();
    // The callback keeps a bare pointer, good for as long as the map owns the event. Going through
    // polled() makes a watch created during a hold start without input too.
    e->id = self.loop.watch(fd, self.polled(e->wanted), [&self, e](short revents) {
      e->cb(&self.api, e, e->fd, flagsFrom(revents), e->userdata);
    });
    self.ios.emplace(e, std::move(event));
    return e;
  }
  static void ioEnable(pa_io_event* e, pa_io_event_flags_t flags) {
    Events& self = ownerOf(e);
    e->wanted = pollEventsFrom(flags);
    self.loop.setEvents(e->id, self.polled(e->wanted));
  }
  // The order matters: out of the loop first, so no callback can reach a dying event, then the
  // destroy callback while the event still exists, and the erase last, which deletes it.
  static void ioFree(pa_io_event* e) {
    Events& self = ownerOf(e);
    self.loop.remove(e->id);
    if (e->destroy) e->destroy(&self.api, e, e->userdata);
    self.ios.erase(e);
  }

  static pa_time_event* timeNew(pa_mainloop_api* a, const timeval* tv, pa_time_event_cb_t cb, void* userdata) {
    Events& self = of(a);
    auto event = std::make_unique<pa_time_event>(pa_time_event{&self, 0, cb, nullptr, userdata, tv ? *tv : timeval{}});
    pa_time_event* e = event.get();
    e->id = self.loop.timer(monotonicFrom(tv), [&self, e] { e->cb(&self.api, e, &e->when, e->userdata); });
    self.times.emplace(e, std::move(event));
    return e;
  }
  // A null time disarms the timer but keeps the event, ready for a later restart.
  static void timeRestart(pa_time_event* e, const timeval* tv) {
    if (tv != nullptr) e->when = *tv;
    ownerOf(e).loop.restart(e->id, monotonicFrom(tv));
  }
  static void timeFree(pa_time_event* e) {
    Events& self = ownerOf(e);
    self.loop.remove(e->id);
    if (e->destroy) e->destroy(&self.api, e, e->userdata);
    self.times.erase(e);
  }

  static pa_defer_event* deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
    Events& self = of(a);
    auto event = std::make_unique<pa_defer_event>(pa_defer_event{&self, 0, cb, nullptr, userdata});
    pa_defer_event* e = event.get();
    e->id = self.loop.defer([&self, e] { e->cb(&self.api, e, e->userdata); });
    self.defers.emplace(e, std::move(event));
    return e;
  }
  static void deferEnable(pa_defer_event* e, int enabled) { ownerOf(e).loop.enableDefer(e->id, enabled != 0); }
  static void deferFree(pa_defer_event* e) {
    Events& self = ownerOf(e);
    self.loop.remove(e->id);
    if (e->destroy) e->destroy(&self.api, e, e->userdata);
    self.defers.erase(e);
  }

  template <typename E>
  static Events& ownerOf(E* e) { return *static_cast<Events*>(e->owner); }

  // During a hold, POLLIN | POLLOUT becomes POLLOUT: writes to the server go on while its messages
  // wait.
  short polled(short wanted) const { return held ? static_cast<short>(wanted & ~POLLIN) : wanted; }
  // Recomputes each watch from its unmasked wanted flags, so changes libpulse made through
  // ioEnable during the hold take effect on release.
  void hold(bool on) {
    if (held == on) return;
    held = on;
    for (const auto& [e, event] : ios) loop.setEvents(e->id, polled(e->wanted));
  }

  EventLoop& loop;
  pa_mainloop_api api{};
  std::map<pa_io_event*, std::unique_ptr<pa_io_event>> ios;
  std::map<pa_time_event*, std::unique_ptr<pa_time_event>> times;
  std::map<pa_defer_event*, std::unique_ptr<pa_defer_event>> defers;
  bool held = false;
  // Set by PulseLoopApi's constructor, once the loop is known; ~Events takes it out again.
  EventLoop::Id releaseTimer = 0;
};

// The timer is made once, disarmed, and re-armed for each hold. It captures this, which stays
// valid because the class cannot be copied and its events_ removes the timer on destruction.
PulseLoopApi::PulseLoopApi(EventLoop& loop) : events_(std::make_unique<Events>(loop)) {
  events_->releaseTimer = loop.timer(EventLoop::kNever, [this] { events_->hold(false); });
}
PulseLoopApi::~PulseLoopApi() = default;
pa_mainloop_api* PulseLoopApi::api() { return &events_->api; }

// A second call while already held just moves the deadline, as hold() then returns early.
void PulseLoopApi::holdInputUntil(Micros atUs) {
  events_->loop.restart(events_->releaseTimer, atUs);
  events_->hold(true);
}

// Disarming the timer spares a wake-up that would find nothing left to release.
void PulseLoopApi::release() {
  events_->loop.restart(events_->releaseTimer, EventLoop::kNever);
  events_->hold(false);
}

}  // namespace sfx
