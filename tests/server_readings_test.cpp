// The live figures read the sink's latency and PipeWire's quantum from the
// servers' own tools; a misread gives a wrong figure, or a wrong target
// beside a right one (the quantum of a client instead of the graph's).
#include "server_readings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sfx::test {
namespace {

// Two sinks, the one asked for second, as `pactl list sinks` prints them.
constexpr const char* kSinks =
    "Sink #0\n"
    "\tState: RUNNING\n"
    "\tName: other\n"
    "\tLatency: 9000 usec, configured 10000 usec\n"
    "Sink #1\n"
    "\tState: SUSPENDED\n"
    "\tName: speakers\n"
    "\tDescription: Null Output\n"
    "\tLatency: 4021 usec, configured 4000 usec\n"
    "\tFlags: DECIBEL_VOLUME LATENCY\n";

TEST(SinkReading, IsTheNamedSinksOwn) {
  const auto s = sinkReading(kSinks, "speakers");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->state, "SUSPENDED");
  EXPECT_DOUBLE_EQ(s->latencyMs, 4.021);
  EXPECT_DOUBLE_EQ(s->configuredMs, 4.0);
  EXPECT_DOUBLE_EQ(sinkReading(kSinks, "other")->latencyMs, 9.0);
  EXPECT_FALSE(sinkReading(kSinks, "speaker").has_value());
}

// As pipewire-pulse lists them (PulseAudio gives the two latencies, no buffer):
// another program's stream first. The format's label is pactl's, cut short: the
// reader keys on its first word.
constexpr const char* kSinkInputs =
    "Sink Input #63\n"
    "\tSample Spec: s16le 2ch 44100Hz\n"
    "\tBuffer Latency: 1000 usec\n"
    "\tProperties:\n"
    "\t\tapplication.process.binary = \"paplay\"\n"
    "\t\tpulse.attr.tlength = \"1\"\n"
    "Sink Input #64\n"
    "\tSample Spec: s16le 1ch 48000Hz\n"
    "\tBuffer Latency: 2500 usec\n"
    "\tSink Latency: 0 usec\n"
    "\tProperties:\n"
    "\t\tapplication.name = \"speakerfx\"\n"
    "\t\tapplication.process.binary = \"speakerfx\"\n"
    "\t\tnode.latency = \"1536/48000\"\n"
    "\t\tpulse.attr.maxlength = \"4194304\"\n"
    "\t\tpulse.attr.tlength = \"9216\"\n"
    "\t\tpulse.attr.prebuf = \"6146\"\n"
    "\t\tpulse.attr.minreq = \"3072\"\n";

TEST(StreamReading, IsTheProgramsStreamInMilliseconds) {
  const auto s = streamReading(kSinkInputs, "speakerfx");
  ASSERT_TRUE(s.has_value());
  EXPECT_DOUBLE_EQ(s->bufferLatencyMs, 2.5);
  EXPECT_EQ(s->nodeLatency, "1536/48000");
  EXPECT_DOUBLE_EQ(s->tlengthMs, 96.0);  // 9216 bytes of 16-bit mono at 48 kHz
  EXPECT_DOUBLE_EQ(s->minreqMs, 32.0);
  EXPECT_NEAR(s->prebufMs, 64.0, 0.1);
  EXPECT_FALSE(streamReading(kSinkInputs, "speaker").has_value());
}

// pw-top's table: the driver's row, then each node it drives as "+ name".
TEST(DriverQuantum, IsTheDriversNotAFollowersNorAnIdleNodes) {
  const std::vector<std::string> rows = {
      "S   ID  QUANT   RATE    WAIT    BUSY   W/Q   B/Q  ERR FORMAT           NAME",
      "S   28      0      0    ---     ---   ---   ---     0                  Dummy-Driver",
      "R   30    256  48000 120.3us   6.0us  0.02  0.00    0     F32P 2 48000 speakers",
      "R   42    480  48000  51.8us  36.1us  0.01  0.01    0    S16LE 1 48000  + paplay",
      "R   43   1024  48000  51.8us  36.1us  0.01  0.01    0    S16LE 1 48000  + speakers",
  };
  EXPECT_EQ(driverQuantum(rows, "speakers"), 256);
  EXPECT_FALSE(driverQuantum(rows, "paplay").has_value());
  EXPECT_FALSE(driverQuantum(rows, "Dummy-Driver").has_value());  // suspended: no quantum
  EXPECT_FALSE(driverQuantum({rows[0], rows[3], rows[4]}, "speakers").has_value());
}

}  // namespace
}  // namespace sfx::test
