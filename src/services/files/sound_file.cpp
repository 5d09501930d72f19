#include "services/files/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "services/files/cannot_write.h"
#include "services/files/internal/temp_file.h"
#include "services/files/internal/virtual_output.h"
#include "services/files/output_group.h"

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
      return cannotWrite(file_.path(),
                         std::string(formatName(spec_.format)) + " takes " + std::string(ratesOf(spec_.format)));
    SF_VIRTUAL_IO io = virtualIoOf();
    sndfile_ = sf_open_virtual(&io, SFM_WRITE, &info, &output_);
    // libsndfile's own words stay out of the message: what was asked is said instead.
    if (sndfile_ == nullptr)
      return file_.error() ? *file_.error()
                           : cannotWrite(file_.path(), "cannot make a " + std::string(formatName(spec_.format)) +
                                                           " file with these settings");
    // A PEAK chunk states the loudest sample, which a stream cannot know up
    // front; files go without it too, so both come out the same.
    sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Float samples run from -1 to 1, as players read them; libsndfile would
    // otherwise store a 16-bit sample's value as it is, 32768 times too loud.
    sf_command(sndfile_, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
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
      file_.fail(cannotWrite(file_.path(), "the encoder failed"));  // after a write's own error, that one stays
    frames_ += samples.size();
  }

  // The file as it will be put in place; its error, if any, is the file's.
  TempFile& complete() {
    if (sndfile_ != nullptr && sf_close(std::exchange(sndfile_, nullptr)) != 0)
      file_.fail(cannotWrite(file_.path(), "the encoder failed"));
    output_.padToLength();
    return file_;
  }

  // The stream still ends where its header says; the mismatch is said after.
  Status checkAnnouncedLength() const {
    if (stream_ && isPcmContainer(spec_.format) && frames_ != spec_.frames)
      return cannotWrite(file_.path(), "the sound came out " + std::to_string(frames_) + " samples long, not " +
                                           std::to_string(spec_.frames) + " as announced");
    return {};
  }

  std::uint64_t frames() const { return frames_; }
  const std::string& path() const { return file_.path(); }

 private:
  TempFile file_;
  SoundSpec spec_;
  bool stream_;
  VirtualOutput output_;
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
TempFile& SoundFile::complete() { return writer_->complete(); }
Status SoundFile::checkAnnouncedLength() const { return writer_->checkAnnouncedLength(); }

Status SoundFile::commit() {
  OutputGroup alone;
  alone.add(*this);
  return alone.commit();
}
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
