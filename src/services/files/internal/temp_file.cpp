#include "services/files/internal/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "services/files/cannot_write.h"

namespace sfx {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr int kNameAttempts = 100;

// ".NAME.XXXXXXXX.tmp" beside the destination: same file system, so the
// rename is atomic, and hidden from a plain listing while it is written.
std::string tempNameFor(const std::filesystem::path& path, std::uint32_t salt) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(salt));
  const std::filesystem::path folder = path.parent_path();
  // Appended rather than "." + name: GCC 12 warns falsely (-Wrestrict, its bug
  // 105329) on a literal plus a temporary string once inlined.
  std::string name = ".";
  name += path.filename().string();
  name += suffix;
  return folder.empty() ? name : (folder / name).string();
}

// Through symbolic links (dangling ones too) to the file they name, so the
// rename replaces that file and leaves the links in place.
std::filesystem::path followLinks(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;
  std::error_code ec;
  for (int n = 0; n < kMaxLinks && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)); ++n) {
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace

TempFile::TempFile(std::string path, std::string finalPath, std::string tempPath, int fd)
    : path_(std::move(path)), finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)), fd_(fd) {
  buffer_.reserve(kBufferBytes);
}

Result<TempFile> TempFile::create(const std::string& path) {
  std::filesystem::path target(path);
  if (path.empty() || !target.has_filename()) return cannotWrite(path, "not a file name");
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return cannotWrite(path, EISDIR);
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe (/dev/null, /dev/stdout): written in place, never replaced.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return cannotWrite(path, errno);
      return TempFile(path, path, std::string{}, fd);
    }
  }
  // Through a symbolic link the file it points to is replaced, not the link.
  target = followLinks(target);

  std::random_device entropy;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string tempPath = tempNameFor(target, entropy());
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(path, target.string(), std::move(tempPath), fd);
    if (errno != EEXIST) return cannotWrite(path, errno);
  }
  return cannotWrite(path, EEXIST);
}

bool TempFile::seekable() const { return ::lseek(fd_, 0, SEEK_CUR) >= 0; }

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      error_(std::move(other.error_)) {
  other.tempPath_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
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

void TempFile::fail(Error error) {
  if (!error_) error_ = std::move(error);
}

void TempFile::write(std::span<const std::byte> bytes) {
  if (error_) return;
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  if (bytes.size() >= kBufferBytes) {
    // Large blocks go straight through.
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    flush();
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
}

void TempFile::flush() {
  std::size_t done = 0;
  while (!error_ && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(cannotWrite(path_, errno));
    else done += static_cast<std::size_t>(n);
  }
  written_ += done;
  buffer_.clear();
}

void TempFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  flush();
  std::size_t done = 0;
  while (!error_ && done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(cannotWrite(path_, errno));
    else done += static_cast<std::size_t>(n);
  }
}

Status TempFile::commit() {
  if (fd_ < 0) return cannotWrite(path_, "already committed");
  flush();
  const bool inPlace = tempPath_.empty();
  if (!error_ && !inPlace && ::fsync(fd_) != 0) fail(cannotWrite(path_, errno));
  if (::close(fd_) != 0) fail(cannotWrite(path_, errno));
  fd_ = -1;
  if (!error_ && !inPlace && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) fail(cannotWrite(path_, errno));
  if (error_) {
    discard();
    return *error_;
  }
  tempPath_.clear();  // it is the real file now
  return {};
}

}  // namespace sfx
