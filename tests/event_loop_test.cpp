// The one poller: descriptors, deadlines and deferred work, each of which may
// add or remove the others (or itself) while the loop runs them.
#include "services/events/event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace sfx {
namespace {

TEST(EventLoop, RunsAReadyDescriptorADueTimerAndDeferredWorkInOneRound) {
  EventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> ran;
  loop.watch(fds[0], POLLIN, [&](short revents) {
    EXPECT_TRUE(revents & POLLIN);
    char byte;
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    ran.push_back("io");
  });
  loop.timer(monotonicNowUs(), [&] { ran.push_back("timer"); });
  const EventLoop::Id later = loop.timer(monotonicNowUs() + 60 * kMicrosPerSecond, [&] { ran.push_back("later"); });
  const EventLoop::Id deferred = loop.defer([&] { ran.push_back("deferred"); });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  loop.runOnce(EventLoop::kNever);
  EXPECT_EQ(ran, (std::vector<std::string>{"deferred", "io", "timer"}));
  EXPECT_NE(loop.nextTimerUs(), EventLoop::kNever);  // the far one is still armed
  loop.remove(later);
  loop.enableDefer(deferred, false);
  EXPECT_EQ(loop.nextTimerUs(), EventLoop::kNever);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(EventLoop, ATimerRunsOnceAndMayArmItselfAgainOrRemoveOthers) {
  EventLoop loop;
  int runs = 0;
  EventLoop::Id self = 0;
  bool otherRan = false;
  EventLoop::Id other = 0;
  self = loop.timer(monotonicNowUs() - 1, [&] {
    loop.remove(other);  // due in the same round, after this one: it must not run now
    if (++runs < 3) loop.restart(self, monotonicNowUs());
  });
  other = loop.timer(monotonicNowUs(), [&] { otherRan = true; });
  for (int i = 0; i < 5; ++i) loop.runOnce(monotonicNowUs() + kMicrosPerMilli);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(otherRan);
}

TEST(EventLoop, AWaitEndsAtItsOwnLimitWhenNothingHappens) {
  EventLoop loop;
  const Micros startUs = monotonicNowUs();
  loop.runOnce(startUs + 5 * kMicrosPerMilli);
  EXPECT_GE(monotonicNowUs() - startUs, 5 * kMicrosPerMilli);  // never early: a lower bound
}

TEST(EventLoop, ADescriptorThatRemovesItselfIsNotRunAgain) {
  EventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  int runs = 0;
  EventLoop::Id id = 0;
  id = loop.watch(fds[0], POLLIN, [&](short) {
    ++runs;
    loop.remove(id);
  });
  loop.runOnce(monotonicNowUs());
  loop.runOnce(monotonicNowUs());
  EXPECT_EQ(runs, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace sfx
