/*
 * Runs callbacks in rounds on the calling thread. Watches, timers and deferred work sit in three
 * maps that draw their ids from one counter, and a round serves them in the order deferred,
 * descriptors, timers. The earliest timer and the caller's limit bound the wait between the first
 * two. Nothing here takes a lock, so a loop and its callbacks belong to one thread.
 */
#include "services/events/event_loop.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sfx {

Micros monotonicNowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Micros>(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

EventLoop::Id EventLoop::watch(int fd, short events, IoCallback onReady) {
  const Id id = nextId_++;
  ios_.emplace(id, Io{fd, events, std::move(onReady)});
  return id;
}

void EventLoop::setEvents(Id id, short events) {
  if (auto it = ios_.find(id); it != ios_.end()) it->second.events = events;
}

EventLoop::Id EventLoop::timer(Micros atUs, Callback onDue) {
  const Id id = nextId_++;
  timers_.emplace(id, Timer{atUs, std::move(onDue)});
  return id;
}

void EventLoop::restart(Id id, Micros atUs) {
  if (auto it = timers_.find(id); it != timers_.end()) it->second.atUs = atUs;
}

EventLoop::Id EventLoop::defer(Callback run) {
  const Id id = nextId_++;
  deferred_.emplace(id, Deferred{true, std::move(run)});
  return id;
}

void EventLoop::enableDefer(Id id, bool enabled) {
  if (auto it = deferred_.find(id); it != deferred_.end()) it->second.enabled = enabled;
}

// An id lives in at most one of the maps, so the other two erasures do nothing.
void EventLoop::remove(Id id) {
  ios_.erase(id);
  timers_.erase(id);
  deferred_.erase(id);
}

Micros EventLoop::nextTimerUs() const {
  Micros next = kNever;
  // kNever is -1 and would win a plain minimum, hence the explicit tests.
  for (const auto& [id, t] : timers_)
    if (t.atUs != kNever && (next == kNever || t.atUs < next)) next = t.atUs;
  return next;
}

void EventLoop::runOnce(Micros untilUs) {
  // Callbacks may remove what is being walked: each is looked up again by id
  // and copied before it runs, so it may even remove itself.
  std::vector<Id> ids;
  for (const auto& [id, d] : deferred_)
    if (d.enabled) ids.push_back(id);
  for (const Id id : ids)
    if (auto it = deferred_.find(id); it != deferred_.end() && it->second.enabled) {
      const Callback run = it->second.run;
      run();
    }
  // Asked after the callbacks ran, as they may have switched work on or off. Work still enabled
  // makes the wait below return at once.
  const bool busy = std::any_of(deferred_.begin(), deferred_.end(), [](const auto& d) { return d.second.enabled; });

  // Also read after the deferred work, so a timer armed there already shortens this wait.
  Micros deadlineUs = nextTimerUs();
  if (untilUs != kNever && (deadlineUs == kNever || untilUs < deadlineUs)) deadlineUs = untilUs;
  std::vector<pollfd> fds;
  std::vector<Id> fdIds;
  for (const auto& [id, io] : ios_) {
    // Left out altogether: poll would report errors and hang-ups even for an empty event mask.
    if (io.events == 0) continue;
    fds.push_back(pollfd{io.fd, io.events, 0});
    fdIds.push_back(id);
  }
  timespec timeout{};
  timespec* limit = nullptr;
  if (busy) {
    limit = &timeout;
  } else if (deadlineUs != kNever) {
    // A deadline already past gives zero, because ppoll() rejects a negative timeout. 1500000 us
    // left becomes 1 s and 500000000 ns.
    const Micros leftUs = std::max<Micros>(deadlineUs - monotonicNowUs(), 0);
    timeout = timespec{static_cast<time_t>(leftUs / kMicrosPerSecond), static_cast<long>(leftUs % kMicrosPerSecond * 1000)};
    limit = &timeout;
  }
  const int ready = ::ppoll(fds.data(), fds.size(), limit, nullptr);
  // On a timeout or a signal no descriptor is served, but due timers still run below.
  if (ready > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (auto it = ios_.find(fdIds[i]); it != ios_.end()) {
        const IoCallback onReady = it->second.onReady;
        onReady(fds[i].revents);
      }
    }
  }
  // Read after the descriptor callbacks, so timers that fell due while they ran are served in this
  // round.
  const Micros nowUs = monotonicNowUs();
  ids.clear();
  for (const auto& [id, t] : timers_)
    if (t.atUs != kNever && t.atUs <= nowUs) ids.push_back(id);
  // Checked again, since an earlier callback may have removed this timer or moved its deadline.
  for (const Id id : ids)
    if (auto it = timers_.find(id); it != timers_.end() && it->second.atUs != kNever && it->second.atUs <= nowUs) {
      it->second.atUs = kNever;  // once; the callback may arm it again
      const Callback onDue = it->second.onDue;
      onDue();
    }
}

}  // namespace sfx
