#pragma once
// A text file written through an ostream that appears under its name only
// once complete (a trace, for example).
#include <memory>
#include <ostream>
#include <string>

#include "services/pc/result.h"

namespace sfx {

class TempFile;

class AtomicTextFile {
 public:
  static Result<AtomicTextFile> create(const std::string& path);

  AtomicTextFile(AtomicTextFile&&) noexcept;
  AtomicTextFile& operator=(AtomicTextFile&&) noexcept;
  ~AtomicTextFile();  // without a commit, nothing appears

  std::ostream& stream() { return *stream_; }
  // Alone; output_group.h commits several together.
  Status commit();

 private:
  friend class OutputGroup;
  class Buffer;
  TempFile& complete();
  explicit AtomicTextFile(TempFile file);

  // Held by pointer so the stream's buffer stays put when this moves.
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace sfx
