#include "services/files/internal/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "services/files/cannot_write.h"
#include "services/files/internal/signal_cleanup.h"

namespace sfx {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr int kNameAttempts = 100;
constexpr const char* kSharedTempDir = "/tmp";

// Through symbolic links (dangling ones too) to the file they name, so the
// file is replaced and the links stay.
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

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ".NAME.XXXXXXXX.tmp", NAME cut short (at a character boundary) so the
// whole fits the longest name the folder takes.
std::string namedTemporaryFor(const std::string& name, int dirFd, std::uint32_t salt) {
  long maxName = ::fpathconf(dirFd, _PC_NAME_MAX);
  if (maxName <= 0 || maxName > NAME_MAX) maxName = NAME_MAX;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(salt));
  const std::size_t room = static_cast<std::size_t>(maxName) - 1 - std::strlen(suffix);
  std::size_t keep = std::min(name.size(), room);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  // Appended rather than "." + ...: GCC 12 warns falsely (-Wrestrict, its bug 105329).
  std::string temp = ".";
  temp.append(name, 0, keep);
  temp += suffix;
  return temp;
}

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A temporary in `dirFd`: unnamed where the file system allows and it can
// be linked in later, else under a new hidden name. Returns the fd, or -errno.
int openTemporary(int dirFd, const std::string& destName, std::string& tempName, TempNaming naming) {
  tempName.clear();
  const int unnamed =
      naming == TempNaming::Named ? -1 : ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    if (::access(procPathOf(unnamed).c_str(), F_OK) == 0) return unnamed;
    ::close(unnamed);
  } else if (naming == TempNaming::Named) {
    // straight to a name
  } else if (errno == EACCES || errno == EROFS || errno == EPERM || errno == ENOENT || errno == ENOSPC ||
             errno == EDQUOT) {
    return -errno;  // a named file fails alike
  }
  std::random_device entropy;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = namedTemporaryFor(destName, dirFd, entropy());
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempName = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

// Whether the new file can be made to look like the old one: owner, group
// and mode (set-id bits are not carried over to a new file).
bool takeLook(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  return ::fchmod(fd, old.st_mode & 0777) == 0 && (old.st_mode & 07000) == 0;
}

}  // namespace

Result<TempFile> TempFile::standardOutput() {
  TempFile file;
  file.path_ = "-";
  file.standardOutput_ = true;
  file.fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (file.fd_ < 0) return file.failure(errno);
  file.buffer_.reserve(kBufferBytes);
  return file;
}

Result<TempFile> TempFile::create(const std::string& path, TempNaming naming) {
  namespace fs = std::filesystem;
  TempFile file;
  file.path_ = path;
  fs::path target(path);
  if (path.empty() || !target.has_filename()) return cannotWrite(path, "not a file name");
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return cannotWrite(path, EISDIR);
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe (/dev/null, /dev/stdout): written in place, never replaced.
      file.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (file.fd_ < 0) return cannotWrite(path, errno);
      file.buffer_.reserve(kBufferBytes);
      return file;
    }
  }
  target = followLinks(target);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  file.destName_ = target.filename().string();
  file.dirFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file.dirFd_ < 0) return cannotWrite(path, errno);

  struct stat old {};
  const bool exists = ::fstatat(file.dirFd_, file.destName_.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode);
  if (exists) {
    // Refused as the user's own write would be: root may write a 444 file, as with cp.
    file.destFd_ = ::openat(file.dirFd_, file.destName_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file.destFd_ < 0) return cannotWrite(path, errno);
  }

  int fd = openTemporary(file.dirFd_, file.destName_, file.tempName_, naming);
  file.tempDirFd_ = file.dirFd_;
  if (fd < 0 && exists) {
    // A folder that takes no new file, holding a file that may be written:
    // the temporary goes elsewhere and is copied in at the end.
    file.tempDirFd_ = ::open(kSharedTempDir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file.tempDirFd_ >= 0) fd = openTemporary(file.tempDirFd_, file.destName_, file.tempName_, naming);
    if (fd >= 0) file.finish_ = Finish::CopyInto;
  }
  if (fd < 0) return cannotWrite(path, -fd);
  file.fd_ = fd;
  if (!file.tempName_.empty()) file.slot_ = rememberTemporary(file.tempDirFd_, file.tempName_.c_str());

  if (!exists) {
    file.finish_ = file.tempName_.empty() ? Finish::Link : Finish::Rename;
  } else if (file.finish_ != Finish::CopyInto) {
    file.finish_ = old.st_nlink == 1 && takeLook(fd, old) ? Finish::Rename : Finish::CopyInto;
  }
  if (file.finish_ != Finish::CopyInto) closeFd(file.destFd_);
  file.buffer_.reserve(kBufferBytes);
  return file;
}

TempFile::TempFile(TempFile&& other) noexcept { *this = std::move(other); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    standardOutput_ = other.standardOutput_;
    finish_ = other.finish_;
    fd_ = std::exchange(other.fd_, -1);
    dirFd_ = std::exchange(other.dirFd_, -1);
    destName_ = std::move(other.destName_);
    tempDirFd_ = std::exchange(other.tempDirFd_, -1);
    tempName_ = std::exchange(other.tempName_, {});
    slot_ = std::exchange(other.slot_, -1);
    destFd_ = std::exchange(other.destFd_, -1);
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    error_ = std::move(other.error_);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  closeFd(fd_);
  closeFd(destFd_);
  if (!tempName_.empty()) ::unlinkat(tempDirFd_, tempName_.c_str(), 0);
  tempName_.clear();
  forgetTemporary(slot_);
  slot_ = -1;
  if (tempDirFd_ != dirFd_) closeFd(tempDirFd_);
  tempDirFd_ = -1;
  closeFd(dirFd_);
}

Error TempFile::failure(int errnoValue) const {
  if (standardOutput_) return Error{std::string("cannot write to standard output: ") + std::strerror(errnoValue)};
  return cannotWrite(path_, errnoValue);
}

void TempFile::fail(Error error) {
  if (!error_) error_ = std::move(error);
}

void TempFile::write(std::span<const std::byte> bytes) {
  if (error_) return;
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (buffer_.size() >= kBufferBytes) flush();  // large blocks go straight through
}

void TempFile::flush() {
  std::size_t done = 0;
  while (!error_ && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(failure(errno));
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
    if (n < 0) fail(failure(errno));
    else done += static_cast<std::size_t>(n);
  }
}

bool TempFile::isTerminal() const { return finish_ == Finish::InPlace && ::isatty(fd_) == 1; }

Status TempFile::copyIntoDestination() {
  if (::ftruncate(destFd_, 0) != 0) return failure(errno);
  // The destination was opened non-blocking only to test it; a file does not block.
  ::fcntl(destFd_, F_SETFL, ::fcntl(destFd_, F_GETFL) & ~O_NONBLOCK);
  std::vector<std::byte> block(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure(errno);
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(destFd_, block.data() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(errno);
      put += n;
    }
    at += got;
  }
  if (::fsync(destFd_) != 0) return failure(errno);
  if (::close(std::exchange(destFd_, -1)) != 0) return failure(errno);
  return {};
}

Status TempFile::putInPlace() {
  switch (finish_) {
    case Finish::InPlace: return {};
    case Finish::CopyInto: return copyIntoDestination();
    case Finish::Link:
      if (::linkat(AT_FDCWD, procPathOf(fd_).c_str(), dirFd_, destName_.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
      if (errno != EEXIST) return failure(errno);
      [[fallthrough]];  // a file appeared there meanwhile: replace it
    case Finish::Rename:
      if (tempName_.empty()) {
        // An unnamed temporary gets a name for the moment of the rename.
        std::random_device entropy;
        std::string name = namedTemporaryFor(destName_, dirFd_, entropy());
        if (::linkat(AT_FDCWD, procPathOf(fd_).c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
          return failure(errno);
        tempName_ = std::move(name);
        slot_ = rememberTemporary(dirFd_, tempName_.c_str());
      }
      if (::renameat(dirFd_, tempName_.c_str(), dirFd_, destName_.c_str()) != 0) return failure(errno);
      tempName_.clear();  // it is the real file now
      return {};
  }
  return {};
}

Status TempFile::commit() {
  if (fd_ < 0) return cannotWrite(path_, "already committed");
  flush();
  if (!error_ && finish_ != Finish::InPlace && ::fsync(fd_) != 0) fail(failure(errno));
  if (!error_)
    if (Status placed = putInPlace(); !placed) fail(placed.error());
  if (::close(std::exchange(fd_, -1)) != 0) fail(failure(errno));
  const Status result = error_ ? Status(*error_) : Status();
  discard();
  return result;
}

}  // namespace sfx
