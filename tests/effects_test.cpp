#include <gtest/gtest.h>

#include "effects/effects.h"
#include "services/machine.h"
#include "services/scripted_host.h"
#include "services/services.h"

namespace sfx {
namespace {

TEST(Smoke, LoNoiseFirstWaits) {
  ScriptedHost host;
  host.addKey(200'000, 27);
  TraceLog log;
  Machine m(host, &log);
  BackendScope scope(m);
  LoNoise();
  std::vector<int> waits;
  for (auto& e : log.events)
    if (e.op == Op::Delay && waits.size() < 10) waits.push_back(static_cast<int>(e.value));
  EXPECT_EQ(waits, (std::vector<int>{0, 0, 3, 0, 3, 2, 5, 1, 7, 9}));
}

}  // namespace
}  // namespace sfx
