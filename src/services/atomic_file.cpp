/*
 * Writes output to a temporary beside its destination and renames it over the destination on
 * commit, so a reader of that name sees the old content or the complete new one. Bytes sent to the
 * ostream gather in a small character area, pass into a larger byte buffer and from there reach
 * the descriptor. The first failure is kept and later writes are dropped, so a caller can write
 * freely and check once at commit. Destroying an uncommitted object removes its temporary.
 * Existing devices and pipes are opened directly and have no temporary to rename or remove.
 */
#include "services/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace sfx {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr int kNameAttempts = 100;

std::string describe(const std::string& path, int error) {
  return "cannot write '" + path + "': " + std::strerror(error);
}

// ".NAME.XXXXXXXX.tmp" beside the destination: same file system, so the
// rename is atomic, and hidden from a plain listing while it is written.
std::string tempNameFor(const std::filesystem::path& path, std::uint32_t salt) {
  // Dot, eight hex digits, ".tmp" and the terminator take 14 bytes. Salt 0x2a turns "out/a.wav"
  // into "out/.a.wav.0000002a.tmp".
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(salt));
  const std::filesystem::path folder = path.parent_path();
  const std::string name = "." + path.filename().string() + suffix;
  return folder.empty() ? name : (folder / name).string();
}

// Through symbolic links (dangling ones too) to the file they name, so the
// rename replaces that file and leaves the links in place.
std::filesystem::path followLinks(std::filesystem::path path) {
  // The bound ends the walk when links form a cycle.
  constexpr int kMaxLinks = 40;
  std::error_code ec;
  for (int n = 0; n < kMaxLinks && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)); ++n) {
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    // A relative link counts from the folder holding it: "a/x" pointing to "../b/y" becomes
    // "a/../b/y".
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace

TempFile::TempFile(std::string path, std::string finalPath, std::string tempPath, int fd)
    : path_(std::move(path)), finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)), fd_(fd) {
  buffer_.reserve(kBufferBytes);
}

std::variant<TempFile, std::string> TempFile::create(const std::string& path) {
  std::filesystem::path target(path);
  if (path.empty() || !target.has_filename()) return "cannot write '" + path + "': not a file name";
  struct stat info {};
  // A failed stat is no error yet: the destination may simply not exist, and other trouble shows
  // when the temporary is opened.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return describe(path, EISDIR);
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe (/dev/null, /dev/stdout): written in place, never replaced.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return describe(path, errno);
      return TempFile(path, path, std::string{}, fd);
    }
  }
  // Through a symbolic link the file it points to is replaced, not the link.
  target = followLinks(target);

  std::random_device entropy;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string tempPath = tempNameFor(target, entropy());
    // O_EXCL refuses a name already in use, so another writer's temporary is not opened or
    // truncated; only that clash is worth a new salt.
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(path, target.string(), std::move(tempPath), fd);
    if (errno != EEXIST) return describe(path, errno);
  }
  return describe(path, EEXIST);
}

// Moving by zero from the current position changes nothing, but fails on a pipe.
bool TempFile::seekable() const { return ::lseek(fd_, 0, SEEK_CUR) >= 0; }

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      error_(std::move(other.error_)) {
  // A moved-from string need not be empty, and a name left here would make the old object's
  // destructor delete the new owner's temporary.
  other.tempPath_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is abandoned first, or its descriptor and temporary would be left
    // behind.
    discard();
    path_ = std::move(other.path_);
    finalPath_ = std::move(other.finalPath_);
    tempPath_ = std::exchange(other.tempPath_, {});
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    error_ = std::move(other.error_);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

void TempFile::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

void TempFile::write(std::span<const std::byte> bytes) {
  if (error_) return;
  // With 65000 bytes held, 1000 more would pass 65536, so the held ones go out first and order is
  // kept.
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  if (bytes.size() >= kBufferBytes) {
    // Large blocks go straight through.
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    flush();
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
}

// One write may take only part: if 40000 of 65536 bytes go, the next call starts at 40000. After
// an error the rest is discarded, and written_ grows only by what was accepted.
void TempFile::flush() {
  std::size_t done = 0;
  while (!error_ && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(describe(path_, errno));
    else done += static_cast<std::size_t>(n);
  }
  written_ += done;
  buffer_.clear();
}

void TempFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  // The bytes to patch may still be in the buffer. pwrite leaves the file position alone, so later
  // writes continue at the end.
  flush();
  std::size_t done = 0;
  while (!error_ && done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(describe(path_, errno));
    else done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> TempFile::commit() {
  if (fd_ < 0) return "cannot write '" + path_ + "': already committed";
  flush();
  const bool inPlace = tempPath_.empty();
  // Content is synced before the rename, so the final name is not given to data still waiting to
  // reach the disk.
  if (!error_ && !inPlace && ::fsync(fd_) != 0) fail(describe(path_, errno));
  if (::close(fd_) != 0) fail(describe(path_, errno));
  // Cleared even when close failed, so discard() does not close the number again and a second
  // commit is refused.
  fd_ = -1;
  if (!error_ && !inPlace && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) fail(describe(path_, errno));
  if (error_) {
    discard();
    return error_;
  }
  tempPath_.clear();  // it is the real file now
  return std::nullopt;
}

// ---------------------------------------------------------------------------

class AtomicFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(TempFile file) : file_(std::move(file)) { setp(area_, area_ + sizeof area_); }
  TempFile& file() { return file_; }

 protected:
  // Called when the area is full: draining makes room for ch. An eof argument only drains, and
  // not_eof turns it into a value that means success.
  int_type overflow(int_type ch) override {
    drain();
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
  // With 5000 of 8192 bytes held, a 4000-byte block drains the area and is then copied in; a
  // 10000-byte block goes directly to the file after the drain, keeping the order.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) {
      drain();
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

AtomicFile::AtomicFile(TempFile file)
    : buffer_(std::make_unique<Buffer>(std::move(file))), stream_(std::make_unique<std::ostream>(buffer_.get())) {}

// Defaulted here, where Buffer is a complete type, as unique_ptr needs to destroy it.
AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&&) noexcept = default;
AtomicFile::~AtomicFile() = default;

std::variant<AtomicFile, std::string> AtomicFile::create(const std::string& path) {
  auto file = TempFile::create(path);
  if (auto* error = std::get_if<std::string>(&file)) return std::move(*error);
  return AtomicFile(std::move(std::get<TempFile>(file)));
}

std::optional<std::string> AtomicFile::commit() {
  // Moves the last characters out of the stream's area; without this the commit would miss them.
  stream_->flush();
  return buffer_->file().commit();
}

}  // namespace sfx
