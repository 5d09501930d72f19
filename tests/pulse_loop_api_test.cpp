// libpulse's main-loop interface over the program's loop: what the client
// library asks for reaches the poller, and input held back until a deadline
// (so several server messages are read in one wake-up) is read once it passes
// or at once when released.
#include "services/audio/internal/pulse_loop_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "services/events/event_loop.h"

namespace sfx {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void put() const { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
  int fds[2] = {-1, -1};
};

struct Reads {
  int count = 0;
  static void on(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t flags, void* self) {
    char byte;
    EXPECT_TRUE(flags & PA_IO_EVENT_INPUT);
    EXPECT_EQ(::read(fd, &byte, 1), 1);
    ++static_cast<Reads*>(self)->count;
  }
};

constexpr Micros kShortUs = 20 * kMicrosPerMilli;

TEST(PulseLoopApi, HeldInputWaitsForItsDeadlineOrARelease) {
  EventLoop loop;
  PulseLoopApi pulse(loop);
  pa_mainloop_api* api = pulse.api();
  Pipe pipe;
  Reads reads;
  pa_io_event* event = api->io_new(api, pipe.fds[0], PA_IO_EVENT_INPUT, &Reads::on, &reads);

  pipe.put();
  pulse.holdInputUntil(monotonicNowUs() + 60 * kMicrosPerSecond);
  loop.runOnce(monotonicNowUs() + kShortUs);
  EXPECT_EQ(reads.count, 0) << "read while held";
  // libpulse changing what it waits for does not undo the hold.
  api->io_enable(event, PA_IO_EVENT_INPUT);
  loop.runOnce(monotonicNowUs() + kShortUs);
  EXPECT_EQ(reads.count, 0) << "read while held, after io_enable";
  pulse.release();
  loop.runOnce(monotonicNowUs() + kShortUs);
  EXPECT_EQ(reads.count, 1) << "not read once released";

  pipe.put();
  const Micros deadlineUs = monotonicNowUs() + kShortUs;
  pulse.holdInputUntil(deadlineUs);
  while (reads.count == 1 && monotonicNowUs() < deadlineUs + 10 * kShortUs) loop.runOnce(EventLoop::kNever);
  EXPECT_EQ(reads.count, 2) << "not read once the hold's deadline passed";
  EXPECT_GE(monotonicNowUs(), deadlineUs);
  api->io_free(event);
}

TEST(PulseLoopApi, AHoldKeepsWaitingForRoomToWrite) {
  EventLoop loop;
  PulseLoopApi pulse(loop);
  pa_mainloop_api* api = pulse.api();
  Pipe pipe;
  int writable = 0;
  pa_io_event* event = api->io_new(
      api, pipe.fds[1], PA_IO_EVENT_OUTPUT,
      [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t flags, void* self) {
        if (flags & PA_IO_EVENT_OUTPUT) ++*static_cast<int*>(self);
      },
      &writable);
  pulse.holdInputUntil(monotonicNowUs() + 60 * kMicrosPerSecond);
  loop.runOnce(monotonicNowUs() + kShortUs);
  EXPECT_EQ(writable, 1);
  api->io_free(event);
}

}  // namespace
}  // namespace sfx
