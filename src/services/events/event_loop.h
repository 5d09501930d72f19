#pragma once
// The one place a thread of the program waits: descriptors, deadlines and
// work put off to the next round, all dispatched from one ppoll(). Watches,
// timers and deferred work may be added and removed from inside callbacks.
#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>

#include "services/pc/time_units.h"

namespace sfx {

// The monotonic clock in microseconds: the time base of every deadline.
Micros monotonicNowUs();

class EventLoop {
 public:
  using Id = std::uint64_t;
  using IoCallback = std::function<void(short revents)>;
  using Callback = std::function<void()>;
  static constexpr Micros kNever = -1;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // onReady runs when fd has any of events (POLLIN, POLLOUT; errors always count).
  Id watch(int fd, short events, IoCallback onReady);
  void setEvents(Id id, short events);
  // A timer that runs once at atUs (kNever: disarmed); restart() arms it again.
  Id timer(Micros atUs, Callback onDue);
  void restart(Id id, Micros atUs);
  // Work that runs at every round while enabled, before any wait.
  Id defer(Callback run);
  void enableDefer(Id id, bool enabled);
  // Removes a watch, timer or deferred work; an unknown id is ignored.
  void remove(Id id);

  // One round: runs enabled deferred work; then waits until a descriptor is
  // ready, a timer is due or untilUs (kNever: no limit of its own) has passed,
  // and runs what is due. A signal cuts the wait short.
  void runOnce(Micros untilUs);
  // The next deadline of a timer, or kNever.
  Micros nextTimerUs() const;

 private:
  struct Io {
    int fd;
    short events;
    IoCallback onReady;
  };
  struct Timer {
    Micros atUs;
    Callback onDue;
  };
  struct Deferred {
    bool enabled;
    Callback run;
  };

  Id nextId_ = 1;
  std::map<Id, Io> ios_;
  std::map<Id, Timer> timers_;
  std::map<Id, Deferred> deferred_;
};

}  // namespace sfx
