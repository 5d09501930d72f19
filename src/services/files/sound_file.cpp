#include "services/files/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "services/files/cannot_write.h"
#include "services/files/internal/temp_file.h"

namespace sfx {

namespace {

// A 32-bit RIFF size leaves this much for samples; beyond it, RF64.
constexpr std::uint64_t kPlainWavDataBytes = 0xFFFFFFFFull - 4096;

bool isPcmContainer(SoundFormat format) {
  return format == SoundFormat::Wav || format == SoundFormat::Aiff || format == SoundFormat::Au;
}

int subtypeOf(SampleBits bits) {
  switch (bits) {
    case SampleBits::Int16: return SF_FORMAT_PCM_16;
    case SampleBits::Int24: return SF_FORMAT_PCM_24;
    case SampleBits::Float32: return SF_FORMAT_FLOAT;
  }
  return SF_FORMAT_PCM_16;
}

int sndfileFormatOf(const SoundSpec& spec) {
  const int subtype = subtypeOf(spec.bits);
  switch (spec.format) {
    case SoundFormat::Wav: {
      const std::uint64_t dataBytes = spec.frames * static_cast<std::uint64_t>(bytesPerSample(spec.bits));
      return (dataBytes <= kPlainWavDataBytes ? SF_FORMAT_WAV : SF_FORMAT_RF64) | subtype;
    }
    case SoundFormat::Flac: return SF_FORMAT_FLAC | subtype;
    case SoundFormat::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SoundFormat::Aiff: return SF_FORMAT_AIFF | subtype;
    case SoundFormat::Au: return SF_FORMAT_AU | subtype;
    case SoundFormat::Raw: return SF_FORMAT_RAW | SF_ENDIAN_LITTLE | subtype;
  }
  return SF_FORMAT_WAV | subtype;
}

// libsndfile's view of the output, through its virtual I/O.
//
// A seekable output takes every write where libsndfile puts it, so the
// header is patched at the end. A stream cannot go back: until release()
// the writes collect in memory (the header), then go out in order, and a
// later rewrite of bytes already gone (the header patched at close) is
// dropped; the header sent is already true, as the length was declared.
class Output {
 public:
  Output(TempFile& file, bool stream) : file_(file), stream_(stream), holding_(stream) {}

  void declareLength(sf_count_t bytes) { declared_ = bytes; }
  // While holding, bytes from `bytes` on are dropped, not kept.
  void keepOnly(sf_count_t bytes) { keep_ = bytes; }
  // Sends what is held up to `bytes` (the header) and streams from there.
  void release(sf_count_t bytes) {
    holding_ = false;
    head_.resize(static_cast<std::size_t>(bytes));
    file_.write(head_);
    sent_ = bytes;
    head_.clear();
  }
  // A stream ends where its header said, whatever libsndfile left unwritten
  // (the pad byte after odd data).
  void padToLength() {
    static constexpr std::byte kZeros[64] = {};
    while (stream_ && sent_ < declared_) {
      const auto count = std::min<sf_count_t>(declared_ - sent_, sizeof kZeros);
      file_.write(std::span(kZeros, static_cast<std::size_t>(count)));
      sent_ += count;
    }
  }

  sf_count_t length() const {
    const sf_count_t end =
        holding_ ? static_cast<sf_count_t>(head_.size()) : stream_ ? sent_ : static_cast<sf_count_t>(file_.bytesWritten());
    return std::max(end, declared_);
  }
  sf_count_t seek(sf_count_t offset, int whence) {
    const sf_count_t base = whence == SEEK_CUR ? pos_ : whence == SEEK_END ? length() : 0;
    if (base + offset < 0) return -1;
    pos_ = base + offset;
    return pos_;
  }
  sf_count_t tell() const { return pos_; }

  sf_count_t write(const void* data, sf_count_t count) {
    auto bytes = std::span(static_cast<const std::byte*>(data), static_cast<std::size_t>(count));
    if (holding_) {
      if (pos_ >= keep_) {
        pos_ += count;
        return count;
      }
      bytes = bytes.first(std::min(bytes.size(), static_cast<std::size_t>(keep_ - pos_)));
      const auto at = static_cast<std::size_t>(pos_);
      if (head_.size() < at + bytes.size()) head_.resize(at + bytes.size());
      std::copy(bytes.begin(), bytes.end(), head_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const sf_count_t end = stream_ ? sent_ : static_cast<sf_count_t>(file_.bytesWritten());
      if (pos_ > end) {
        file_.fail(cannotWrite(file_.path(), "a gap in the output"));
      } else if (pos_ < end) {
        const auto overlap = std::min(bytes.size(), static_cast<std::size_t>(end - pos_));
        if (!stream_) file_.writeAt(static_cast<std::uint64_t>(pos_), bytes.first(overlap));
        bytes = bytes.subspan(overlap);
      }
      if (!bytes.empty() && pos_ <= end) {
        file_.write(bytes);
        if (stream_) sent_ += static_cast<sf_count_t>(bytes.size());
      }
    }
    pos_ += count;
    return count;
  }

 private:
  TempFile& file_;
  bool stream_;
  bool holding_;
  std::vector<std::byte> head_;
  sf_count_t pos_ = 0;
  sf_count_t sent_ = 0;
  sf_count_t declared_ = 0;
  sf_count_t keep_ = std::numeric_limits<sf_count_t>::max();
};

Output& outputOf(void* user) { return *static_cast<Output*>(user); }

SF_VIRTUAL_IO virtualIo() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return outputOf(user).length(); };
  io.seek = [](sf_count_t offset, int whence, void* user) { return outputOf(user).seek(offset, whence); };
  io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };  // nothing is read back
  io.write = [](const void* data, sf_count_t count, void* user) { return outputOf(user).write(data, count); };
  io.tell = [](void* user) { return outputOf(user).tell(); };
  return io;
}

}  // namespace

class SoundFile::Writer {
 public:
  Writer(TempFile file, const SoundSpec& spec, bool stream)
      : file_(std::move(file)), spec_(spec), stream_(stream), output_(file_, stream) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (sndfile_ != nullptr) sf_close(sndfile_);
  }

  Status open() {
    SF_INFO info{};
    info.samplerate = spec_.sampleRateHz;
    info.channels = 1;
    info.format = sndfileFormatOf(spec_);
    if (!takesRate(spec_.format, spec_.sampleRateHz))
      return cannotWrite(file_.path(), std::string(formatName(spec_.format)) + " takes " +
                                           std::string(ratesOf(spec_.format)));
    SF_VIRTUAL_IO io = virtualIo();
    sndfile_ = sf_open_virtual(&io, SFM_WRITE, &info, &output_);
    if (sndfile_ == nullptr) return cannotWrite(file_.path(), sf_strerror(nullptr));
    // A PEAK chunk states the loudest sample, which a stream cannot know up
    // front; files go without it too, so both come out the same.
    sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (stream_) {
      if (isPcmContainer(spec_.format)) announceLength();
      output_.release(output_.tell());
    }
    if (file_.error()) return *file_.error();
    return {};
  }

  // Makes the header held back say spec_.frames: libsndfile sizes it from
  // the file's length and from the furthest frame written, so one silent
  // sample goes where the last one will (only the header is kept).
  // The header may come out shorter than at the open (no PEAK chunk); the
  // stream starts where libsndfile then puts the first sample.
  void announceLength() {
    const sf_count_t header = output_.tell();
    const auto frames = static_cast<sf_count_t>(spec_.frames);
    const sf_count_t dataBytes = frames * bytesPerSample(spec_.bits);
    const bool chunked = spec_.format != SoundFormat::Au;
    output_.declareLength(header + dataBytes + (chunked ? dataBytes & 1 : 0));  // odd chunks end in a pad byte
    output_.keepOnly(header);
    if (frames > 0) {
      const std::int16_t silence = 0;
      sf_seek(sndfile_, frames - 1, SEEK_SET);
      sf_write_short(sndfile_, &silence, 1);
    }
    sf_command(sndfile_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_seek(sndfile_, 0, SEEK_SET);
  }

  void append(std::span<const std::int16_t> samples) {
    if (file_.error() || samples.empty()) return;
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(sndfile_, samples.data(), count) != count)
      file_.fail(cannotWrite(file_.path(), sf_strerror(sndfile_)));
    frames_ += samples.size();
  }

  Status commit() {
    const int closed = sf_close(std::exchange(sndfile_, nullptr));
    if (closed != 0) file_.fail(cannotWrite(file_.path(), sf_error_number(closed)));
    output_.padToLength();
    // The stream still ends where its header says; the mismatch is said after.
    const Status committed = file_.commit();
    if (committed && stream_ && isPcmContainer(spec_.format) && frames_ != spec_.frames)
      return cannotWrite(file_.path(), "the sound came out " + std::to_string(frames_) + " samples long, not " +
                                           std::to_string(spec_.frames) + " as announced");
    return committed;
  }

  std::uint64_t frames() const { return frames_; }
  const std::string& path() const { return file_.path(); }

 private:
  TempFile file_;
  SoundSpec spec_;
  bool stream_;
  Output output_;
  SNDFILE* sndfile_ = nullptr;
  std::uint64_t frames_ = 0;
};

SoundFile::SoundFile(std::unique_ptr<Writer> writer) : writer_(std::move(writer)) {}
SoundFile::SoundFile(SoundFile&&) noexcept = default;
SoundFile& SoundFile::operator=(SoundFile&&) noexcept = default;
SoundFile::~SoundFile() = default;

Result<SoundFile> SoundFile::open(Result<TempFile> file, const SoundSpec& spec) {
  if (!file) return file.error();
  if (file.value().isTerminal())
    return Error{"will not write sound to a terminal: redirect standard output, or give -o FILE"};
  const bool stream = file.value().inPlace();
  auto writer = std::make_unique<Writer>(std::move(file.value()), spec, stream);
  if (Status opened = writer->open(); !opened) return opened.error();
  return SoundFile(std::move(writer));
}

Result<SoundFile> SoundFile::create(const std::string& path, const SoundSpec& spec) {
  return open(TempFile::create(path), spec);
}

Result<SoundFile> SoundFile::toStandardOutput(const SoundSpec& spec) { return open(TempFile::standardOutput(), spec); }

void SoundFile::append(std::span<const std::int16_t> samples) { writer_->append(samples); }
Status SoundFile::commit() { return writer_->commit(); }
std::uint64_t SoundFile::framesWritten() const { return writer_->frames(); }
const std::string& SoundFile::path() const { return writer_->path(); }

Status writeSoundFile(const std::string& path, SoundSpec spec, std::span<const std::int16_t> samples) {
  spec.frames = samples.size();
  auto created = SoundFile::create(path, spec);
  if (!created) return created.error();
  created.value().append(samples);
  return created.value().commit();
}

}  // namespace sfx
