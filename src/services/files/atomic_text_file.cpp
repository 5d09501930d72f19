/*
 * Puts a stream buffer in front of a temporary file. Text gathers in a fixed area, drains into the
 * TempFile when that fills or the stream is flushed, and a commit passes the file through an
 * OutputGroup of one. Write errors stay in the TempFile, and the buffer reports them to the stream
 * as failed operations.
 */
#include "services/files/atomic_text_file.h"

#include <cstring>
#include <span>
#include <streambuf>
#include <utility>

#include "services/files/internal/temp_file.h"
#include "services/files/output_group.h"

namespace sfx {

class AtomicTextFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(TempFile file) : file_(std::move(file)) { setp(area_, area_ + sizeof area_); }
  TempFile& file() { return file_; }

 protected:
  int_type overflow(int_type ch) override {
    drain();
    // drain() has just emptied the area, even after an error, so there is room for this character.
    // A call with eof only drains.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return file_.error() ? traits_type::eof() : traits_type::not_eof(ch);
  }
  int sync() override {
    drain();
    return file_.error() ? -1 : 0;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) {
      drain();
      // Still too long for the empty area, so more than 8192 bytes: written directly, after the
      // drained text to keep the order.
      if (n > epptr() - pptr()) {
        file_.write(std::as_bytes(std::span(s, static_cast<std::size_t>(n))));
        return file_.error() ? 0 : n;
      }
    }
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }

 private:
  void drain() {
    file_.write(std::as_bytes(std::span(pbase(), static_cast<std::size_t>(pptr() - pbase()))));
    setp(area_, area_ + sizeof area_);
  }

  TempFile file_;
  char area_[1 << 13];
};

AtomicTextFile::AtomicTextFile(TempFile file)
    : buffer_(std::make_unique<Buffer>(std::move(file))), stream_(std::make_unique<std::ostream>(buffer_.get())) {}

// Defaulted here, where Buffer is a complete type, as unique_ptr needs to destroy it.
AtomicTextFile::AtomicTextFile(AtomicTextFile&&) noexcept = default;
AtomicTextFile& AtomicTextFile::operator=(AtomicTextFile&&) noexcept = default;
AtomicTextFile::~AtomicTextFile() = default;

Result<AtomicTextFile> AtomicTextFile::create(const std::string& path) {
  auto file = TempFile::create(path);
  if (!file) return file.error();
  return AtomicTextFile(std::move(file.value()));
}

TempFile& AtomicTextFile::complete() {
  // Reaches sync() on a good stream, so the last buffered text is handed over before the file is.
  stream_->flush();
  return buffer_->file();
}

Status AtomicTextFile::commit() {
  OutputGroup alone;
  alone.add(*this);
  return alone.commit();
}

}  // namespace sfx
