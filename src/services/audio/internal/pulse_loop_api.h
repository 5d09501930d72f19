#pragma once
// libpulse's main-loop interface over the program's own event loop, so the
// client library runs on the program's thread, inside its one poller: no
// thread of libpulse's own.
#include <pulse/mainloop-api.h>

#include <memory>

namespace sfx {

class EventLoop;

class PulseLoopApi {
 public:
  explicit PulseLoopApi(EventLoop& loop);
  ~PulseLoopApi();  // frees every event libpulse left behind
  PulseLoopApi(const PulseLoopApi&) = delete;
  PulseLoopApi& operator=(const PulseLoopApi&) = delete;

  pa_mainloop_api* api();

 private:
  struct Events;
  std::unique_ptr<Events> events_;
};

}  // namespace sfx
