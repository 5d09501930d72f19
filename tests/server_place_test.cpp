// Where a sound server reads in our stream, from its timing report, and the
// stretch a key's fade writes over: what the server still holds, from just
// past where it reads, no further back than the history kept.
#include "services/audio/internal/server_place.h"

#include <gtest/gtest.h>

#include <ostream>

namespace sfx {
namespace {

constexpr int kRateHz = 48000;
constexpr std::int64_t kAheadUs = 2000;  // 96 samples

struct PlaceCase {
  const char* name;
  ServerTiming timing;
  std::int64_t writtenSamples;
  ServerPlace want;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class ServerPlaceTable : public testing::TestWithParam<PlaceCase> {};

TEST_P(ServerPlaceTable, ReadPositionInOurCountPlusWhereAWriteLandsSafely) {
  const PlaceCase& c = GetParam();
  const ServerPlace got = serverPlace(c.timing, c.writtenSamples, kRateHz, kAheadUs);
  EXPECT_EQ(got.firstRewritable, c.want.firstRewritable);
  EXPECT_EQ(got.skew, c.want.skew);
}

INSTANTIATE_TEST_SUITE_P(
    Timings, ServerPlaceTable,
    testing::Values(
        // Bytes are two per sample; the server counts as we do.
        PlaceCase{"InStep", {20000, 30000, true, 0}, 15000, {10000 + 96, 0}},
        // The report is 1 ms old: the server has read 48 samples more since.
        PlaceCase{"AnOldReport", {20000, 30000, true, 1000}, 15000, {10000 + 48 + 96, 0}},
        // The server moved its write position on by itself (it ran dry, or a
        // flush): its positions are ours plus the skew.
        PlaceCase{"TheServerMovedOn", {40000, 50000, true, 0}, 15000, {20000 - 10000 + 96, 10000}},
        // The client library lost track of the write position: ours stands.
        PlaceCase{"WriteIndexUnknown", {20000, 99999, false, 0}, 15000, {10000 + 96, 0}}),
    [](const testing::TestParamInfo<PlaceCase>& p) { return p.param.name; });

struct StretchCase {
  const char* name;
  std::int64_t firstRewritable, writtenSamples, historySamples;
  Stretch want;
};
void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

class FadeStretchTable : public testing::TestWithParam<StretchCase> {};

TEST_P(FadeStretchTable, FromJustPastTheReaderToTheEndOfWhatWasWritten) {
  const StretchCase& c = GetParam();
  const Stretch got = fadeStretch(ServerPlace{c.firstRewritable, 0}, c.writtenSamples, c.historySamples);
  EXPECT_EQ(got.from, c.want.from);
  EXPECT_EQ(got.to, c.want.to);
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, FadeStretchTable,
    testing::Values(StretchCase{"WhatTheServerHolds", 10000, 13000, 8192, {10000, 13000}},
                    // More is held than the history kept: the fade starts where the history does.
                    StretchCase{"LongerThanTheHistory", 1000, 13000, 8192, {13000 - 8192 + 1, 13000}},
                    // Everything written is being played already: nothing to write over.
                    StretchCase{"AllBeingPlayed", 13000, 13000, 8192, {13000, 13000}},
                    StretchCase{"ReaderPastTheEnd", 14000, 13000, 8192, {13000, 13000}}),
    [](const testing::TestParamInfo<StretchCase>& p) { return p.param.name; });

}  // namespace
}  // namespace sfx
