// Sound files: the WAV layout byte for byte, every format read back through
// libsndfile, and a stream that comes out as the file would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/files/sound_file.h"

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

SoundSpec wavAt(int rateHz) { return SoundSpec{SoundFormat::Wav, SampleBits::Int16, rateHz, 0}; }

TEST_F(WavFile, HeaderAndSamplesRoundTrip) {
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 8192, -8192, 258};
  for (const int rate : {8000, 44100, 48000, 192000}) {
    const fs::path path = dir_ / "out.wav";
    ASSERT_TRUE(writeSoundFile(path.string(), wavAt(rate), samples).ok());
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
  ASSERT_TRUE(writeSoundFile(path.string(), wavAt(48000), {}).ok());
  const std::vector<std::uint8_t> b = readAll(path);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(le32(b, 4), 36u);
  EXPECT_EQ(le32(b, 40), 0u);
}

TEST_F(WavFile, ReplacesAnExistingFileWhole) {
  const fs::path path = dir_ / "out.wav";
  ASSERT_TRUE(writeSoundFile(path.string(), wavAt(48000), std::vector<std::int16_t>(1000, 7)).ok());
  ASSERT_TRUE(writeSoundFile(path.string(), wavAt(48000), std::vector<std::int16_t>{1, 2}).ok());
  EXPECT_EQ(readAll(path).size(), 48u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
}

// Failures come back as a message naming the file, and leave nothing behind.
TEST_F(WavFile, UnwritablePathsReportAndLeaveNoFile) {
  const std::vector<std::int16_t> samples(100, 3);
  fs::create_directories(dir_ / "taken.wav");  // a folder where the file should go
  const std::vector<fs::path> bad = {dir_ / "missing" / "out.wav", dir_ / "taken.wav"};
  for (const fs::path& path : bad) {
    const Status written = writeSoundFile(path.string(), wavAt(48000), samples);
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_NE(written.error().message.find(path.string()), std::string::npos) << written.error().message;
    EXPECT_EQ(entries(), std::vector<std::string>{"taken.wav"}) << path;
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.wav"));
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// ---------------------------------------------------------------------------
// Every format and size, read back by libsndfile.

struct Decoded {
  SF_INFO info{};
  std::vector<std::int16_t> samples;
};

std::optional<Decoded> decode(const fs::path& path, std::optional<SoundSpec> rawSpec = std::nullopt) {
  Decoded out;
  if (rawSpec) {
    out.info.samplerate = rawSpec->sampleRateHz;
    out.info.channels = 1;
    const int sub = rawSpec->bits == SampleBits::Int16   ? SF_FORMAT_PCM_16
                    : rawSpec->bits == SampleBits::Int24 ? SF_FORMAT_PCM_24
                                                         : SF_FORMAT_FLOAT;
    out.info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | sub;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &out.info);
  if (file == nullptr) return std::nullopt;
  std::int16_t block[4096];
  for (sf_count_t got; (got = sf_read_short(file, block, 4096)) > 0;)
    out.samples.insert(out.samples.end(), block, block + got);
  sf_close(file);
  return out;
}

struct FormatCase {
  SoundFormat format;
  SampleBits bits;
  int container;  // libsndfile's major format
  bool lossless;
};

const FormatCase kFormatCases[] = {
    {SoundFormat::Wav, SampleBits::Int16, SF_FORMAT_WAV, true},
    {SoundFormat::Wav, SampleBits::Int24, SF_FORMAT_WAV, true},
    {SoundFormat::Wav, SampleBits::Float32, SF_FORMAT_WAV, true},
    {SoundFormat::Flac, SampleBits::Int16, SF_FORMAT_FLAC, true},
    {SoundFormat::Flac, SampleBits::Int24, SF_FORMAT_FLAC, true},
    {SoundFormat::Ogg, SampleBits::Int16, SF_FORMAT_OGG, false},
    {SoundFormat::Opus, SampleBits::Int16, SF_FORMAT_OGG, false},
    {SoundFormat::Aiff, SampleBits::Int16, SF_FORMAT_AIFF, true},
    {SoundFormat::Aiff, SampleBits::Int24, SF_FORMAT_AIFF, true},
    {SoundFormat::Aiff, SampleBits::Float32, SF_FORMAT_AIFF, true},
    {SoundFormat::Au, SampleBits::Int16, SF_FORMAT_AU, true},
    {SoundFormat::Au, SampleBits::Int24, SF_FORMAT_AU, true},
    {SoundFormat::Au, SampleBits::Float32, SF_FORMAT_AU, true},
    {SoundFormat::Raw, SampleBits::Int16, SF_FORMAT_RAW, true},
    {SoundFormat::Raw, SampleBits::Int24, SF_FORMAT_RAW, true},
    {SoundFormat::Raw, SampleBits::Float32, SF_FORMAT_RAW, true},
};

std::string caseName(const FormatCase& c) {
  return std::string(formatName(c.format)) + " " + std::string(bitsName(c.bits));
}

// A second of a 440 Hz square at a quarter of full scale, odd in length so
// pad bytes show, with both extremes in it.
std::vector<std::int16_t> testSound(int rateHz) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(rateHz) + 1);
  for (std::size_t n = 0; n < s.size(); ++n)
    s[n] = static_cast<std::int16_t>((n * 440 * 2 / static_cast<std::size_t>(rateHz)) % 2 ? 8192 : -8192);
  s[10] = 32767;
  s[11] = -32768;
  return s;
}

TEST_F(WavFile, EveryFormatReadsBackWithItsLengthRateAndSamples) {
  const int rateHz = 48000;
  const std::vector<std::int16_t> samples = testSound(rateHz);
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(caseName(c));
    const fs::path path = dir_ / ("out." + std::string(formatName(c.format)));
    ASSERT_TRUE(writeSoundFile(path.string(), SoundSpec{c.format, c.bits, rateHz, 0}, samples).ok());
    const SoundSpec spec{c.format, c.bits, rateHz, samples.size()};
    const auto back = decode(path, c.format == SoundFormat::Raw ? std::optional(spec) : std::nullopt);
    ASSERT_TRUE(back) << sf_strerror(nullptr);
    EXPECT_EQ(back->info.format & SF_FORMAT_TYPEMASK, c.container);
    EXPECT_EQ(back->info.samplerate, rateHz);
    EXPECT_EQ(back->info.channels, 1);
    EXPECT_EQ(back->samples.size(), samples.size());
    if (c.lossless) {
      EXPECT_EQ(back->samples, samples);
    }
    fs::remove(path);
  }
  EXPECT_TRUE(entries().empty());
}

// What goes into a pipe, read on another thread.
std::vector<std::uint8_t> throughPipe(const fs::path& fifo, const SoundSpec& spec,
                                      const std::vector<std::int16_t>& samples, Status& status) {
  std::vector<std::uint8_t> got;
  std::thread reader([&] { got = readAll(fifo); });
  auto created = SoundFile::create(fifo.string(), spec);
  if (created) {
    created.value().append(std::span(samples).first(7));
    created.value().append(std::span(samples).subspan(7));
    status = created.value().commit();
  } else {
    status = created.error();
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a waiting reader finish
  }
  reader.join();
  return got;
}

// A pipe cannot be patched: its header states the announced length up front,
// and the bytes are those of the file; the compressed ones decode alike.
TEST_F(WavFile, AStreamIsTheFileItWouldHaveBeen) {
  const int rateHz = 48000;
  const std::vector<std::int16_t> samples = testSound(rateHz);
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(caseName(c));
    const SoundSpec spec{c.format, c.bits, rateHz, samples.size()};
    Status status;
    const std::vector<std::uint8_t> streamed = throughPipe(fifo, spec, samples, status);
    ASSERT_TRUE(status.ok()) << status.error().message;
    const fs::path file = dir_ / "file";
    ASSERT_TRUE(writeSoundFile(file.string(), spec, samples).ok());
    if (c.format == SoundFormat::Flac || c.format == SoundFormat::Ogg || c.format == SoundFormat::Opus) {
      std::ofstream(dir_ / "streamed", std::ios::binary)
          .write(reinterpret_cast<const char*>(streamed.data()), static_cast<std::streamsize>(streamed.size()));
      const auto fromStream = decode(dir_ / "streamed");
      const auto fromFile = decode(file);
      ASSERT_TRUE(fromStream && fromFile);
      EXPECT_EQ(fromStream->samples.size(), samples.size());
      EXPECT_EQ(fromStream->samples, fromFile->samples);
    } else {
      EXPECT_EQ(streamed, readAll(file));
    }
  }
}

TEST_F(WavFile, AStreamThatComesOutShortIsAnError) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Status status;
  const std::vector<std::int16_t> samples(100, 5);
  const std::vector<std::uint8_t> streamed =
      throughPipe(fifo, SoundSpec{SoundFormat::Wav, SampleBits::Int16, 8000, 101}, samples, status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "cannot write '" + fifo.string() +
                                        "': the sound came out 100 samples long, not "
                                        "101 as announced");
  ASSERT_EQ(streamed.size(), 44u + 202u);  // as long as the header said
  EXPECT_EQ(le32(streamed, 40), 202u);
}

// Past 4 GiB of samples a WAV file is RF64; the length decides, up front.
TEST_F(WavFile, AWavFileTooLongForItsSizesIsRf64) {
  const fs::path path = dir_ / "long.wav";
  for (const auto& [bits, frames, riff] : {std::tuple{SampleBits::Int16, 2'000'000'000ull, "RIFF"},
                                           {SampleBits::Int16, 2'200'000'000ull, "RF64"},
                                           {SampleBits::Float32, 1'100'000'000ull, "RF64"}}) {
    auto created = SoundFile::create(path.string(), SoundSpec{SoundFormat::Wav, bits, 48000, frames});
    ASSERT_TRUE(created.ok());
    created.value().append(std::vector<std::int16_t>(10, 1));
    ASSERT_TRUE(created.value().commit().ok());
    EXPECT_EQ(tag(readAll(path), 0), riff) << frames;
  }
}

TEST_F(WavFile, ATerminalIsRefused) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string tty = ::ptsname(master);
  auto created = SoundFile::create(tty, wavAt(48000));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message, "will not write sound to a terminal: redirect standard output, or give -o FILE");
  ::close(master);
}

TEST_F(WavFile, OpusRefusesARateItCannotTake) {
  const Status written = writeSoundFile((dir_ / "a.opus").string(), {SoundFormat::Opus, SampleBits::Int16, 44100, 0},
                                        std::vector<std::int16_t>(10, 0));
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message.find("opus takes 8000, 12000, 16000, 24000 or 48000 Hz"), std::string::npos);
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace sfx
