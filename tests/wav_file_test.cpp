// Sound files: the WAV layout field by field, every format read back through
// libsndfile, a stream that comes out as the file would, and files that
// appear whole or not at all, the text files beside them too.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "read_file.h"
#include "services/files/atomic_text_file.h"
#include "services/files/sound_file.h"
#include "temp_dir.h"
#include "wav_reader.h"

namespace sfx {
namespace {

namespace fs = std::filesystem;

// The last field is the announced length in samples. The tests that use this spec append anything
// from no samples to 100,000 and still commit, so 0 means no length was promised; a spec that
// announces 101 and gets 100 fails on a pipe.
SoundSpec wavAt(int rateHz) { return SoundSpec{SoundFormat::Wav, SampleBits::Int16, rateHz, 0}; }

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---------------------------------------------------------------------------
// The 44-byte header, field by field, and the samples after it: whole from
// memory, and appended block by block as samples arrive.

struct WavCase {
  const char* name;
  int rateHz;
  std::vector<std::int16_t> samples;
  bool inBlocks;  // SoundFile fed a small block and then the rest, instead of writeSoundFile
};

// GoogleTest finds PrintTo by argument-dependent lookup and prints the row's name in place of a
// dump of its bytes.
void PrintTo(const WavCase& c, std::ostream* out) { *out << c.name; }

class WavHeaderFields : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavHeaderFields, DescribeMonoPcmAndTheSizesAndTheSamplesFollow) {
  const WavCase& c = GetParam();
  const test::TempDir dir("wav_file_test");
  const fs::path path = dir / "out.wav";
  if (c.inBlocks) {
    auto created = SoundFile::create(path.string(), wavAt(c.rateHz));
    ASSERT_TRUE(created.ok()) << created.error().message;
    SoundFile& wav = created.value();
    // The cap keeps first(3) within the span when the row is empty, where both blocks are then
    // empty too. With the eight samples of kExtremes the blocks hold 3 and 5.
    const std::size_t first = std::min<std::size_t>(3, c.samples.size());
    wav.append(std::span(c.samples).first(first));
    wav.append(std::span(c.samples).subspan(first));
    EXPECT_FALSE(has(dir.names(), "out.wav"));  // only a temporary so far, if it has a name
    ASSERT_TRUE(wav.commit().ok());
  } else {
    ASSERT_TRUE(writeSoundFile(path.string(), wavAt(c.rateHz), c.samples).ok());
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});  // no temporary left behind

  const std::optional<test::WavContents> wav = test::readWav(path);
  // An ASSERT, because everything below dereferences the result.
  ASSERT_TRUE(wav.has_value());
  ASSERT_EQ(wav->fileBytes, test::kWavHeaderBytes + c.samples.size() * 2);
  const test::WavHeader& h = wav->header;
  EXPECT_EQ(h.riffTag, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes together. Eight samples make a
  // file of 44 + 16 = 60 bytes, so this field says 52 and the data size 16.
  EXPECT_EQ(h.riffBytes, wav->fileBytes - 8);
  EXPECT_EQ(h.waveTag, "WAVE");
  EXPECT_EQ(h.fmtTag, "fmt ");
  EXPECT_EQ(h.fmtBytes, 16u);
  EXPECT_EQ(h.format, 1);    // PCM
  EXPECT_EQ(h.channels, 1);  // mono
  EXPECT_EQ(h.rateHz, static_cast<std::uint32_t>(c.rateHz));
  // One mono frame is 2 bytes, so 48000 Hz gives 96000 bytes a second.
  EXPECT_EQ(h.bytesPerSecond, static_cast<std::uint32_t>(c.rateHz) * 2);
  EXPECT_EQ(h.blockAlignBytes, 2);
  EXPECT_EQ(h.bitsPerSample, 16);
  EXPECT_EQ(h.dataTag, "data");
  EXPECT_EQ(h.dataBytes, c.samples.size() * 2);
  EXPECT_EQ(wav->samples, c.samples);
}

// 258 is 0x0102, two different bytes: written in the wrong order it would read back as 513, while
// 0 and -1 look the same either way.
const std::vector<std::int16_t> kExtremes = {0, 1, -1, 32767, -32768, 8192, -8192, 258};

// A long stream starting with the extremes of the range.
std::vector<std::int16_t> longStream() {
  std::vector<std::int16_t> samples(100'000);
  // The cast keeps the low 16 bits, which spreads the values over the whole range: n = 5 gives
  // 39595, stored as -25941.
  for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<std::int16_t>(n * 7919);
  samples[0] = -32768;
  samples[1] = 32767;
  return samples;
}

// The lambda makes each row's name the last part of the test's name, so the names must be unique
// and hold just letters, digits and underscores. Both ways of writing get an empty row, which must
// still give a header of 44 bytes.
INSTANTIATE_TEST_SUITE_P(
    Writers, WavHeaderFields,
    ::testing::Values(WavCase{"WholeAt8000", 8000, kExtremes, false}, WavCase{"WholeAt44100", 44100, kExtremes, false},
                      WavCase{"WholeAt48000", 48000, kExtremes, false},
                      WavCase{"WholeAt192000", 192000, kExtremes, false},
                      WavCase{"WholeAndEmptyIsAValidFile", 48000, {}, false},
                      WavCase{"InBlocksAt8000", 8000, kExtremes, true},
                      WavCase{"InBlocksAt22050", 22050, longStream(), true},
                      WavCase{"InBlocksAndEmptyIsAValidFile", 48000, {}, true}),
    [](const ::testing::TestParamInfo<WavCase>& row) { return std::string(row.param.name); });

class WavFile : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const { return dir_.names(); }

  // GoogleTest builds a new fixture object for each test, so no test shares this object with
  // another.
  const test::TempDir dir_{"wav_file_test"};
};

// ---------------------------------------------------------------------------
// Every format and size, read back by libsndfile.

struct Decoded {
  // The braces zero it. libsndfile expects format 0 when it is to find out the format itself, and
  // fills in the rest on opening.
  SF_INFO info{};
  std::vector<std::int16_t> samples;
};

// Raw data has no header to tell its rate or sample type, so the caller passes them in rawSpec;
// other formats are recognised from the file. The result is empty when libsndfile cannot open the
// file.
std::optional<Decoded> decode(const fs::path& path, std::optional<SoundSpec> rawSpec = std::nullopt) {
  Decoded out;
  if (rawSpec) {
    out.info.samplerate = rawSpec->sampleRateHz;
    out.info.channels = 1;
    const int sub = rawSpec->bits == SampleBits::Int16   ? SF_FORMAT_PCM_16
                    : rawSpec->bits == SampleBits::Int24 ? SF_FORMAT_PCM_24
                                                         : SF_FORMAT_FLOAT;
    // The byte order is named outright, so raw output is held to little-endian whatever the order
    // of the machine running the test.
    out.info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | sub;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &out.info);
  if (file == nullptr) return std::nullopt;
  // Float files need their own branch because sf_read_short does not scale them by default:
  // samples between -1 and 1 would nearly all turn into 0.
  if ((out.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    // Float samples read as they are, from -1 to 1, and back to 16 bits.
    float block[4096];
    // A sample of 0.25 gives 8192 and -1.0 gives -32768, so values written as n / 32768 come back
    // exactly. A full 1.0 would give 32768, one past the range. The calls count items, which equal
    // frames in mono.
    for (sf_count_t got; (got = sf_read_float(file, block, 4096)) > 0;)
      for (sf_count_t i = 0; i < got; ++i) out.samples.push_back(static_cast<std::int16_t>(std::lround(block[i] * 32768.0f)));
  } else {
    std::int16_t block[4096];
    // A 24-bit sample comes back as its top 16 bits, so those rows can be compared with the 16-bit
    // input directly.
    for (sf_count_t got; (got = sf_read_short(file, block, 4096)) > 0;)
      out.samples.insert(out.samples.end(), block, block + got);
  }
  sf_close(file);
  return out;
}

struct FormatCase {
  SoundFormat format;
  SampleBits bits;
  int container;  // libsndfile's major format
  // Where this is false the decoded samples are not compared with the input; their number still
  // is.
  bool lossless;
};

// Opus lies in an Ogg container, so its row expects the same major format as the Ogg one. FLAC
// stores integers, hence no Float32 row for it.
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
  // At 48000 Hz this is 48001 samples, which at 24 bits make 144003 bytes. That count is odd, so
  // WAV and AIFF must add a pad byte; at 16 bits the byte count is even for any length.
  std::vector<std::int16_t> s(static_cast<std::size_t>(rateHz) + 1);
  // The product counts half periods and its parity picks the level. At 48000 Hz, n = 54 gives
  // 47520 / 48000 = 0, low, and n = 55 gives 48400 / 48000 = 1, high. Dividing before multiplying
  // would lose the fraction.
  for (std::size_t n = 0; n < s.size(); ++n)
    s[n] = static_cast<std::int16_t>((n * 440 * 2 / static_cast<std::size_t>(rateHz)) % 2 ? 8192 : -8192);
  // Both indexes fall in the first low half period, so the extremes stand out from their
  // neighbours.
  s[10] = 32767;
  s[11] = -32768;
  return s;
}

TEST_F(WavFile, EveryFormatReadsBackWithItsLengthRateAndSamples) {
  // The rate has to be one that Opus takes, since all formats share it; 44100 would be refused.
  const int rateHz = 48000;
  const std::vector<std::int16_t> samples = testSound(rateHz);
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(caseName(c));
    const fs::path path = dir_ / ("out." + std::string(formatName(c.format)));
    ASSERT_TRUE(writeSoundFile(path.string(), SoundSpec{c.format, c.bits, rateHz, 0}, samples).ok());
    // This spec is for decode(), which takes the rate and sample type from it for raw data. The
    // write above announced no length.
    const SoundSpec spec{c.format, c.bits, rateHz, samples.size()};
    const auto back = decode(path, c.format == SoundFormat::Raw ? std::optional(spec) : std::nullopt);
    // No handle exists after a failed open, and sf_strerror(nullptr) then gives the reason for
    // that failure.
    ASSERT_TRUE(back) << sf_strerror(nullptr);
    EXPECT_EQ(back->info.format & SF_FORMAT_TYPEMASK, c.container);
    EXPECT_EQ(back->info.samplerate, rateHz);
    EXPECT_EQ(back->info.channels, 1);
    // This holds for the lossy formats too: they code in blocks, and what pads the last block must
    // not come back as extra samples.
    EXPECT_EQ(back->samples.size(), samples.size());
    if (c.lossless) {
      EXPECT_EQ(back->samples, samples);
    }
    // Each file is removed once checked, so anything found in the folder after the loop was left
    // behind by a writer.
    fs::remove(path);
  }
  EXPECT_TRUE(entries().empty());
}

// What goes into a pipe, read on another thread.
std::string throughPipe(const fs::path& fifo, const SoundSpec& spec, const std::vector<std::int16_t>& samples,
                        Status& status) {
  std::string got;
  // Opening a pipe waits for its other end, and a full pipe blocks the writer, so the reader needs
  // its own thread, started before create(). It fills got, which must not be touched here until
  // the join.
  std::thread reader([&] { got = test::readFile(fifo); });
  auto created = SoundFile::create(fifo.string(), spec);
  if (created) {
    // The samples go in as two blocks, so callers must pass at least 7.
    created.value().append(std::span(samples).first(7));
    created.value().append(std::span(samples).subspan(7));
    // created is still alive at the join below, so the reader gets its end of file from commit()
    // closing the pipe, also when commit() reports an error.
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
    // The same spec, announced length included, goes to the pipe and to the file, so that their
    // headers can agree.
    const SoundSpec spec{c.format, c.bits, rateHz, samples.size()};
    Status status;
    const std::string streamed = throughPipe(fifo, spec, samples, status);
    ASSERT_TRUE(status.ok()) << status.error().message;
    const fs::path file = dir_ / "file";
    ASSERT_TRUE(writeSoundFile(file.string(), spec, samples).ok());
    // These are compared after decoding, not byte for byte. A FLAC header, for one, has a place
    // for a checksum of all the samples, which is known only at the end, when a pipe's header has
    // long been sent.
    if (c.format == SoundFormat::Flac || c.format == SoundFormat::Ogg || c.format == SoundFormat::Opus) {
      std::ofstream(dir_ / "streamed", std::ios::binary) << streamed;
      const auto fromStream = decode(dir_ / "streamed");
      const auto fromFile = decode(file);
      ASSERT_TRUE(fromStream && fromFile);
      EXPECT_EQ(fromStream->samples.size(), samples.size());
      // The decoded samples must match even for the lossy formats, because both sides come from
      // the same encoder and input.
      EXPECT_EQ(fromStream->samples, fromFile->samples);
    } else {
      EXPECT_EQ(streamed, test::readFile(file));
    }
  }
}

TEST_F(WavFile, AStreamThatComesOutShortIsAnError) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Status status;
  // One sample fewer than the 101 the spec below announces.
  const std::vector<std::int16_t> samples(100, 5);
  const std::string streamed =
      throughPipe(fifo, SoundSpec{SoundFormat::Wav, SampleBits::Int16, 8000, 101}, samples, status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "cannot write '" + fifo.string() +
                                        "': the sound came out 100 samples long, not "
                                        "101 as announced");
  const std::optional<test::WavContents> wav = test::wavFromBytes(streamed);
  ASSERT_TRUE(wav.has_value());
  // The header had gone out promising 101 samples, so the stream is filled up to 101 * 2 = 202
  // bytes of data although 200 were appended. A reader gets a complete file, and the error reaches
  // the caller through the status.
  EXPECT_EQ(wav->fileBytes, 44u + 202u);  // as long as the header said
  EXPECT_EQ(wav->header.dataBytes, 202u);
}

// Past 4 GiB of samples a WAV file is RF64; the length decides, up front.
TEST_F(WavFile, AWavFileTooLongForItsSizesIsRf64) {
  const fs::path path = dir_ / "long.wav";
  // The sizes are 32-bit, so the limit is 4,294,967,295 bytes. The rows come to 4.0, 4.4 and 4.4
  // billion bytes; the last has the fewest frames but 4 bytes in each, so it is bytes that count.
  for (const auto& [bits, frames, riff] : {std::tuple{SampleBits::Int16, 2'000'000'000ull, "RIFF"},
                                           {SampleBits::Int16, 2'200'000'000ull, "RF64"},
                                           {SampleBits::Float32, 1'100'000'000ull, "RF64"}}) {
    auto created = SoundFile::create(path.string(), SoundSpec{SoundFormat::Wav, bits, 48000, frames});
    ASSERT_TRUE(created.ok());
    // Ten samples stand in for billions. Unlike on a pipe, coming out short is no error in a
    // regular file, and the tag chosen from the announced length stays.
    created.value().append(std::vector<std::int16_t>(10, 1));
    ASSERT_TRUE(created.value().commit().ok());
    EXPECT_EQ(test::readFile(path).substr(0, 4), riff) << frames;
  }
}

TEST_F(WavFile, ATerminalIsRefused) {
  // The other side of a pseudo-terminal is a real terminal with a path to open. O_NOCTTY keeps it
  // from becoming the test's controlling terminal, and grantpt and unlockpt must come before that
  // side is opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string, since ptsname returns a static buffer. The master stays open until the
  // checks are done, because the path goes away with it.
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

// ---------------------------------------------------------------------------
// Whole or not at all: sound files, and the text files written beside them.

TEST_F(WavFile, ReplacesAnExistingFileWhole) {
  const fs::path path = dir_ / "out.wav";
  ASSERT_TRUE(writeSoundFile(path.string(), wavAt(48000), std::vector<std::int16_t>(1000, 7)).ok());
  ASSERT_TRUE(writeSoundFile(path.string(), wavAt(48000), std::vector<std::int16_t>{1, 2}).ok());
  // 44 bytes of header and two samples. The first file had 2044 bytes, so writing over it without
  // cutting it off would show here.
  EXPECT_EQ(test::readFile(path).size(), 48u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
}

TEST_F(WavFile, NothingIsLeftBehindWithoutACommit) {
  {
    auto wav = SoundFile::create((dir_ / "a.wav").string(), wavAt(48000));
    ASSERT_TRUE(wav.ok());
    wav.value().append(std::vector<std::int16_t>(1000, 5));
    auto text = AtomicTextFile::create((dir_ / "a.tsv").string());
    ASSERT_TRUE(text.ok());
    text.value().stream() << "0\tkbhit\t0\n";
    // A temporary may have a name at this point, so just the two final names are ruled out.
    for (const std::string& name : entries()) EXPECT_TRUE(name != "a.wav" && name != "a.tsv") << name;
  }
  // The block above has ended, so both writers were destroyed without a commit and must have
  // removed what they wrote.
  EXPECT_TRUE(entries().empty());
}

TEST_F(WavFile, AnExistingTextFileIsReplacedOnlyOnCommit) {
  const fs::path path = dir_ / "t.tsv";
  // The unnamed stream closes at the end of the statement, so the old text is on disk before the
  // writer is created.
  std::ofstream(path) << "old\n";
  auto created = AtomicTextFile::create(path.string());
  ASSERT_TRUE(created.ok());
  AtomicTextFile& file = created.value();
  // Far more than a stream usually buffers, so a writer that went straight to the path would
  // already have spoiled the old text by the check before the commit.
  const std::string big(100'000, 'x');
  file.stream() << "new\n" << big;
  EXPECT_EQ(test::readFile(path), "old\n");
  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(test::readFile(path), "new\n" + big);
  EXPECT_EQ(entries(), std::vector<std::string>{"t.tsv"});
}

TEST_F(WavFile, ALinkKeepsPointingAtTheNewFile) {
  // The target is relative and resolves from the link's own folder. The writer has to follow the
  // link: renaming a temporary onto link.wav itself would replace the link with a plain file.
  fs::create_symlink("target.wav", dir_ / "link.wav");  // dangling until the commit
  auto created = SoundFile::create((dir_ / "link.wav").string(), wavAt(8000));
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(created.value().commit().ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
  EXPECT_EQ(fs::file_size(dir_ / "target.wav"), 44u);
}

// Refused up front, by every writer, with a message naming the path, and
// nothing left behind.
TEST_F(WavFile, UnwritablePathsAreRefusedAndLeaveNoFile) {
  const std::vector<std::int16_t> samples(100, 3);
  fs::create_directories(dir_ / "taken.wav");  // a folder where the file should go
  // In order: a parent folder that does not exist, a folder in the file's place, the test's own
  // folder, a path ending in a slash, and an empty path.
  const std::vector<std::string> bad = {(dir_ / "missing" / "out.wav").string(), (dir_ / "taken.wav").string(),
                                        dir_.path().string(), (dir_ / "").string() + "/", ""};
  for (const std::string& path : bad) {
    SCOPED_TRACE("'" + path + "'");
    const std::string says = "cannot write '" + path + "'";
    const Status written = writeSoundFile(path, wavAt(48000), samples);
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().message.starts_with(says)) << written.error().message;
    auto created = SoundFile::create(path, wavAt(48000));
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().message.starts_with(says)) << created.error().message;
    EXPECT_FALSE(AtomicTextFile::create(path).ok());
    // The folder made above is still the sole entry, and the next check looks inside it, where a
    // temporary could also have been left.
    EXPECT_EQ(entries(), std::vector<std::string>{"taken.wav"});
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.wav"));
  }
  // A missing parent folder is reported, not created.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace sfx
