#pragma once
// A mono sound file written as samples arrive, through libsndfile: constant
// memory for any length, and it appears under its name only once complete
// (internal/temp_file.h says how an existing file is replaced).
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "services/files/sound_format.h"
#include "services/pc/result.h"

namespace sfx {

class TempFile;

class SoundFile {
 public:
  static Result<SoundFile> create(const std::string& path, const SoundSpec& spec);
  // Standard output, or a pipe or device given by name, takes the file as a
  // stream: a header that states spec.frames, then the samples in order.
  // A terminal is refused.
  static Result<SoundFile> toStandardOutput(const SoundSpec& spec);

  void append(std::span<const std::int16_t> samples);
  // Completes the file and puts it in place (alone; output_group.h commits
  // several together). Without a commit nothing appears and an existing file
  // stays as it was (a stream is simply cut short).
  Status commit();

  SoundFile(SoundFile&&) noexcept;
  SoundFile& operator=(SoundFile&&) noexcept;
  ~SoundFile();

  std::uint64_t framesWritten() const;
  const std::string& path() const;

 private:
  friend class OutputGroup;
  class Writer;
  TempFile& complete();
  Status checkAnnouncedLength() const;
  explicit SoundFile(std::unique_ptr<Writer> writer);
  static Result<SoundFile> open(Result<TempFile> file, const SoundSpec& spec);

  std::unique_ptr<Writer> writer_;
};

// A whole file from samples in memory.
Status writeSoundFile(const std::string& path, SoundSpec spec, std::span<const std::int16_t> samples);

}  // namespace sfx
