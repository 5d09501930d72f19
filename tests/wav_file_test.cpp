// The WAV files the renderer writes, read back through the test support's reader.
#include "services/files/wav_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "read_file.h"
#include "services/files/wav_stream.h"
#include "temp_dir.h"
#include "wav_reader.h"

namespace sfx {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The 44-byte header, field by field, and the samples after it, for both
// writers: whole from memory, and streamed in blocks as samples arrive.

struct WavCase {
  const char* name;
  int rateHz;
  std::vector<std::int16_t> samples;
  bool streamed;  // WavStream fed a small block and then a large one, instead of writeWavFile
};

void PrintTo(const WavCase& c, std::ostream* out) { *out << c.name; }

class WavHeaderFields : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavHeaderFields, DescribeMonoPcmAndTheSizesAndTheSamplesFollow) {
  const WavCase& c = GetParam();
  const test::TempDir dir("wav_file_test");
  const fs::path path = dir / "out.wav";
  if (c.streamed) {
    auto created = WavStream::create(path.string(), c.rateHz);
    ASSERT_TRUE(created.ok()) << created.error().message;
    WavStream& wav = created.value();
    wav.append(std::span(c.samples).first(3));
    wav.append(std::span(c.samples).subspan(3));
    const std::vector<std::string> before = dir.names();
    EXPECT_TRUE(before.size() == 1 && before[0] != "out.wav");  // only the temporary so far
    ASSERT_TRUE(wav.commit().ok());
  } else {
    ASSERT_TRUE(writeWavFile(path.string(), c.rateHz, c.samples).ok());
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});  // no temporary left behind

  const std::optional<test::WavContents> wav = test::readWav(path);
  ASSERT_TRUE(wav.has_value());
  ASSERT_EQ(wav->fileBytes, 44 + c.samples.size() * 2);
  const test::WavHeader& h = wav->header;
  EXPECT_EQ(h.riffTag, "RIFF");
  EXPECT_EQ(h.riffBytes, wav->fileBytes - 8);
  EXPECT_EQ(h.waveTag, "WAVE");
  EXPECT_EQ(h.fmtTag, "fmt ");
  EXPECT_EQ(h.fmtBytes, 16u);
  EXPECT_EQ(h.format, 1);    // PCM
  EXPECT_EQ(h.channels, 1);  // mono
  EXPECT_EQ(h.rateHz, static_cast<std::uint32_t>(c.rateHz));
  EXPECT_EQ(h.bytesPerSecond, static_cast<std::uint32_t>(c.rateHz) * 2);
  EXPECT_EQ(h.blockAlignBytes, 2);
  EXPECT_EQ(h.bitsPerSample, 16);
  EXPECT_EQ(h.dataTag, "data");
  EXPECT_EQ(h.dataBytes, c.samples.size() * 2);
  EXPECT_EQ(wav->samples, c.samples);
}

const std::vector<std::int16_t> kExtremes = {0, 1, -1, 32767, -32768, 8192, -8192, 258};

// A long stream starting with the extremes of the range.
std::vector<std::int16_t> longStream() {
  std::vector<std::int16_t> samples(100'000);
  for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<std::int16_t>(n * 7919);
  samples[0] = -32768;
  samples[1] = 32767;
  return samples;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WavHeaderFields,
    ::testing::Values(WavCase{"WholeAt8000", 8000, kExtremes, false}, WavCase{"WholeAt44100", 44100, kExtremes, false},
                      WavCase{"WholeAt48000", 48000, kExtremes, false},
                      WavCase{"WholeAt192000", 192000, kExtremes, false},
                      WavCase{"WholeAndEmptyIsAValidFile", 48000, {}, false},
                      WavCase{"StreamedAt22050", 22050, longStream(), true}),
    [](const ::testing::TestParamInfo<WavCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Files whole or not at all.

class WavFile : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const { return dir_.names(); }

  const test::TempDir dir_{"wav_file_test"};
};

TEST_F(WavFile, ReplacesAnExistingFileWhole) {
  const fs::path path = dir_ / "out.wav";
  ASSERT_TRUE(writeWavFile(path.string(), 48000, std::vector<std::int16_t>(1000, 7)).ok());
  ASSERT_TRUE(writeWavFile(path.string(), 48000, std::vector<std::int16_t>{1, 2}).ok());
  EXPECT_EQ(test::readFile(path).size(), 48u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
}

// Failures come back as a message naming the file, and leave nothing behind.
TEST_F(WavFile, UnwritablePathsReportAndLeaveNoFile) {
  const std::vector<std::int16_t> samples(100, 3);
  fs::create_directories(dir_ / "taken.wav");  // a folder where the file should go
  const std::vector<fs::path> bad = {dir_ / "missing" / "out.wav", dir_ / "taken.wav"};
  for (const fs::path& path : bad) {
    const Status written = writeWavFile(path.string(), 48000, samples);
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_NE(written.error().message.find(path.string()), std::string::npos) << written.error().message;
    EXPECT_EQ(entries(), std::vector<std::string>{"taken.wav"}) << path;
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.wav"));
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace sfx
