#pragma once
// libpulse's main-loop interface over the program's own event loop, so the
// client library runs on the program's thread, inside its one poller: no
// thread of libpulse's own.
#include <pulse/mainloop-api.h>

#include <memory>

#include "services/pc/time_units.h"

namespace sfx {

class EventLoop;

class PulseLoopApi {
 public:
  explicit PulseLoopApi(EventLoop& loop);
  ~PulseLoopApi();  // frees every event libpulse left behind
  PulseLoopApi(const PulseLoopApi&) = delete;
  PulseLoopApi& operator=(const PulseLoopApi&) = delete;

  pa_mainloop_api* api();

  // Until atUs the server's messages wait unread: nothing it sends before its
  // next request needs an answer, so that request and what came before it
  // are read in one wake-up. Any call of release() reads them at once.
  void holdInputUntil(Micros atUs);
  void release();

 private:
  struct Events;
  std::unique_ptr<Events> events_;
};

}  // namespace sfx
