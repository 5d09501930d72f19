#include "services/files/wav_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace sfx {
namespace {

namespace fs = std::filesystem;

class WavFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wav_file_test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

std::vector<std::uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

TEST_F(WavFile, HeaderAndSamplesRoundTrip) {
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 8192, -8192, 258};
  for (const int rate : {8000, 44100, 48000, 192000}) {
    const fs::path path = dir_ / "out.wav";
    ASSERT_TRUE(writeWavFile(path.string(), rate, samples).ok());
    const std::vector<std::uint8_t> b = readAll(path);
    ASSERT_EQ(b.size(), 44 + samples.size() * 2);
    EXPECT_EQ(tag(b, 0), "RIFF");
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(tag(b, 8), "WAVE");
    EXPECT_EQ(tag(b, 12), "fmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1);  // PCM
    EXPECT_EQ(le16(b, 22), 1);  // mono
    EXPECT_EQ(le32(b, 24), static_cast<std::uint32_t>(rate));
    EXPECT_EQ(le32(b, 28), static_cast<std::uint32_t>(rate) * 2);
    EXPECT_EQ(le16(b, 32), 2);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(tag(b, 36), "data");
    EXPECT_EQ(le32(b, 40), samples.size() * 2);
    std::vector<std::int16_t> back;
    for (std::size_t at = 44; at < b.size(); at += 2) back.push_back(static_cast<std::int16_t>(le16(b, at)));
    EXPECT_EQ(back, samples);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});  // no temporary left behind
  }
}

TEST_F(WavFile, EmptyStreamIsAValidFile) {
  const fs::path path = dir_ / "empty.wav";
  ASSERT_TRUE(writeWavFile(path.string(), 48000, {}).ok());
  const std::vector<std::uint8_t> b = readAll(path);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(le32(b, 4), 36u);
  EXPECT_EQ(le32(b, 40), 0u);
}

TEST_F(WavFile, ReplacesAnExistingFileWhole) {
  const fs::path path = dir_ / "out.wav";
  ASSERT_TRUE(writeWavFile(path.string(), 48000, std::vector<std::int16_t>(1000, 7)).ok());
  ASSERT_TRUE(writeWavFile(path.string(), 48000, std::vector<std::int16_t>{1, 2}).ok());
  EXPECT_EQ(readAll(path).size(), 48u);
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
