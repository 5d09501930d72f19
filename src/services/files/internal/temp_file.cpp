#include "services/files/internal/temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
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
#include "services/files/internal/commit_together.h"
#include "services/files/internal/follow_links.h"
#include "services/files/internal/signal_cleanup.h"

namespace sfx {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr int kNameAttempts = 100;
constexpr const char* kSharedTempDir = "/tmp";
// An in-place copy looks for a waiting signal between blocks of this size.
constexpr std::size_t kCopyBlockBytes = 8 << 20;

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
  const bool there = ::stat(path.c_str(), &info) == 0;
  if (!there && errno != ENOENT) return cannotWrite(path, errno);  // a loop of links, a folder not searchable
  if (there) {
    if (S_ISDIR(info.st_mode)) return cannotWrite(path, "is a folder");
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
    file.finish_ = Finish::New;
  } else if (file.finish_ != Finish::CopyInto) {
    file.finish_ = old.st_nlink == 1 && takeLook(fd, old) ? Finish::Replace : Finish::CopyInto;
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
    placed_ = std::exchange(other.placed_, Placed::No);
    fd_ = std::exchange(other.fd_, -1);
    dirFd_ = std::exchange(other.dirFd_, -1);
    destName_ = std::move(other.destName_);
    tempDirFd_ = std::exchange(other.tempDirFd_, -1);
    tempName_ = std::exchange(other.tempName_, {});
    slot_ = std::exchange(other.slot_, -1);
    keptName_ = std::exchange(other.keptName_, {});
    destFd_ = std::exchange(other.destFd_, -1);
    backupFd_ = std::exchange(other.backupFd_, -1);
    backupName_ = std::exchange(other.backupName_, {});
    backupSlot_ = std::exchange(other.backupSlot_, -1);
    oldBytes_ = other.oldBytes_;
    reservedBytes_ = std::exchange(other.reservedBytes_, 0);
    backupNeeded_ = other.backupNeeded_;
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    error_ = std::move(other.error_);
  }
  return *this;
}

TempFile::~TempFile() {
  if (placed_ != Placed::No) undo();
  discard();
}

void TempFile::discard() {
  // Room reserved past the end of a file left as it was goes back (a truncation to the same size may keep it).
  if (destFd_ >= 0 && reservedBytes_ > oldBytes_)
    ::fallocate(destFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, oldBytes_, reservedBytes_ - oldBytes_);
  reservedBytes_ = 0;
  closeFd(fd_);
  closeFd(destFd_);  // lets the lock go
  closeFd(backupFd_);
  if (!tempName_.empty()) ::unlinkat(tempDirFd_, tempName_.c_str(), 0);
  tempName_.clear();
  forgetTemporary(slot_);
  slot_ = -1;
  if (!backupName_.empty() && !backupNeeded_) ::unlinkat(tempDirFd_, backupName_.c_str(), 0);
  backupName_.clear();
  forgetTemporary(backupSlot_);
  backupSlot_ = -1;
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

namespace {

// Copies `bytes` bytes from offset 0 of `from` to offset 0 of `to`, by
// blocks, asking `stop` between them. 0, an errno value, or -1 when stopped.
// copy_file_range shares blocks where the file system can (a copy-on-write
// one then needs no new room); elsewhere the bytes are read and written.
template <typename Stop>
int copyBytes(int from, int to, off_t bytes, Stop stop) {
  bool plain = false;
  std::vector<std::byte> block;
  for (off_t at = 0; at < bytes;) {
    if (stop()) return -1;
    const auto want = static_cast<std::size_t>(std::min<off_t>(bytes - at, static_cast<off_t>(kCopyBlockBytes)));
    ssize_t got = -1;
    if (!plain) {
      off_t in = at, out = at;
      got = ::copy_file_range(from, &in, to, &out, want, 0);
      if (got < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
        plain = true;
        continue;
      }
    } else {
      block.resize(want);
      got = ::pread(from, block.data(), want, at);
      for (ssize_t put = 0; got > 0 && put < got;) {
        const ssize_t n = ::pwrite(to, block.data() + put, static_cast<std::size_t>(got - put), at + put);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        put += n;
      }
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;  // the source is shorter than it was
    at += got;
  }
  return 0;
}

int syncFolder(int dirFd) {
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;  // a folder that cannot be read is still renamed in; its sync is the system's
  const int synced = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return synced;
}

// Where a file open as `fd` is, for a message.
std::string pathOf(int fd) {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink(procPathOf(fd).c_str(), path.data(), path.size());
  path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return path;
}

// 'FOLDER/NAME', for a message about old content left there.
std::string keptIn(int dirFd, const std::string& name) { return sfx::quoted(pathOf(dirFd) + "/" + name); }

bool unsupported(int errnoValue) { return errnoValue == EINVAL || errnoValue == ENOSYS || errnoValue == EOPNOTSUPP; }

}  // namespace

Status TempFile::prepare() {
  if (fd_ < 0) return cannotWrite(path_, "already committed");
  flush();
  if (!error_ && finish_ != Finish::InPlace && ::fsync(fd_) != 0) fail(failure(errno));
  if (!error_ && finish_ == Finish::CopyInto)
    if (Status kept = keepOldBytes(); !kept) fail(kept.error());
  return error_ ? Status(*error_) : Status();
}

std::optional<std::pair<dev_t, ino_t>> TempFile::lockKey() const {
  struct stat info {};
  if (finish_ != Finish::CopyInto || destFd_ < 0 || ::fstat(destFd_, &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// Under the lock, so that two renders into one file take their turns; a
// render that waits here has touched nothing.
Status TempFile::keepOldBytes() {
  while (::flock(destFd_, LOCK_EX) != 0)
    if (errno != EINTR) return failure(errno);
  // The destination was opened non-blocking only to test it; a file does not block.
  ::fcntl(destFd_, F_SETFL, ::fcntl(destFd_, F_GETFL) & ~O_NONBLOCK);
  // Read through the open file, not by name: the same file whatever happens to its name.
  const int readFd = ::open(procPathOf(destFd_).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (readFd < 0)
    return cannotWrite(path_, std::string("cannot read the old file to keep a copy (") + std::strerror(errno) + ")");
  struct stat old {};
  int error = ::fstat(readFd, &old) == 0 ? 0 : errno;
  oldBytes_ = old.st_size;
  std::string name;
  // Named, so that a power cut leaves the old bytes somewhere.
  const int fd = error == 0 ? openTemporary(tempDirFd_, destName_, name, TempNaming::Named) : -error;
  if (fd >= 0) {
    backupFd_ = fd;
    backupName_ = std::move(name);
    backupSlot_ = rememberTemporary(tempDirFd_, backupName_.c_str());
    error = copyBytes(readFd, backupFd_, oldBytes_, [] { return false; });
    if (error == 0 && ::fsync(backupFd_) != 0) error = errno;
  } else {
    error = -fd;
  }
  ::close(readFd);
  if (error != 0)
    return cannotWrite(path_, std::string("no room for a copy of the old file (") + std::strerror(error) + ")");
  // Room for the longer new content, where the file system reserves it.
  const auto newBytes = static_cast<off_t>(written_);
  if (newBytes > oldBytes_) {
    if (::fallocate(destFd_, FALLOC_FL_KEEP_SIZE, 0, newBytes) == 0) reservedBytes_ = newBytes;
    else if (!unsupported(errno)) return failure(errno);
  }
  return {};
}

// An unnamed temporary gets a name for the moment it is swapped or renamed in.
Status TempFile::nameTemporary() {
  if (!tempName_.empty()) return {};
  std::random_device entropy;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = namedTemporaryFor(destName_, dirFd_, entropy());
    if (::linkat(AT_FDCWD, procPathOf(fd_).c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tempName_ = std::move(name);
      slot_ = rememberTemporary(dirFd_, tempName_.c_str());
      return {};
    }
    if (errno != EEXIST) return failure(errno);
  }
  return failure(EEXIST);
}

Status TempFile::placeNew() {
  bool placed = false;
  if (tempName_.empty()) {
    placed = ::linkat(AT_FDCWD, procPathOf(fd_).c_str(), dirFd_, destName_.c_str(), AT_SYMLINK_FOLLOW) == 0;
  } else if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, destName_.c_str(), RENAME_NOREPLACE) == 0) {
    placed = true;
  } else if (unsupported(errno)) {
    // No such rename here: a second link fails as well if a file appeared there meanwhile.
    placed = ::linkat(dirFd_, tempName_.c_str(), dirFd_, destName_.c_str(), 0) == 0;
    if (placed) {
      ::unlinkat(dirFd_, tempName_.c_str(), 0);
    } else if (errno != EEXIST && ::faccessat(dirFd_, destName_.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      // Nor links (FAT): a plain rename, as the name is still free.
      placed = ::renameat(dirFd_, tempName_.c_str(), dirFd_, destName_.c_str()) == 0;
    } else {
      errno = EEXIST;
    }
  }
  if (placed) {
    tempName_.clear();
    forgetTemporary(std::exchange(slot_, -1));
    placed_ = Placed::Created;
    return {};
  }
  if (errno != EEXIST) return failure(errno);
  return placeReplace();  // a file appeared there meanwhile: it is swapped, and comes back on failure
}

Status TempFile::placeReplace() {
  if (Status named = nameTemporary(); !named) return named;
  if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, destName_.c_str(), RENAME_EXCHANGE) == 0) {
    placed_ = Placed::Exchanged;  // the temporary's name holds the old file now
    return {};
  }
  if (!unsupported(errno)) return failure(errno);
  // No swap here: the old file is kept under a hidden name of its own, by a
  // second link where the file system has links, else by a rename.
  std::random_device entropy;
  std::string kept = namedTemporaryFor(destName_, dirFd_, entropy());
  const bool linked = ::linkat(dirFd_, destName_.c_str(), dirFd_, kept.c_str(), 0) == 0;
  if (!linked && ::renameat(dirFd_, destName_.c_str(), dirFd_, kept.c_str()) != 0) return failure(errno);
  if (::renameat(dirFd_, tempName_.c_str(), dirFd_, destName_.c_str()) != 0) {
    const int error = errno;
    if (linked) ::unlinkat(dirFd_, kept.c_str(), 0);
    else ::renameat(dirFd_, kept.c_str(), dirFd_, destName_.c_str());
    return failure(error);
  }
  tempName_.clear();  // it is the destination now
  forgetTemporary(std::exchange(slot_, -1));
  keptName_ = std::move(kept);
  placed_ = Placed::Kept;
  return {};
}

Status TempFile::placeCopy(const SignalHold& hold) {
  placed_ = Placed::Copied;  // from the first byte on, undo() puts the old ones back
  const auto newBytes = static_cast<off_t>(written_);
  int error = copyBytes(fd_, destFd_, newBytes, [&hold] { return hold.pending(); });
  if (error == 0 && ::ftruncate(destFd_, newBytes) != 0) error = errno;
  if (error == 0 && ::fsync(destFd_) != 0) error = errno;
  if (error == 0 && hold.pending()) error = -1;
  if (error == 0) return {};
  undo();
  if (error < 0) return cannotWrite(path_, "interrupted");
  return failure(error);
}

void TempFile::restoreOldBytes() {
  // Shorter first where the new content was longer: that gives its room back.
  struct stat now {};
  bool failed = ::fstat(destFd_, &now) == 0 && now.st_size > oldBytes_ && ::ftruncate(destFd_, oldBytes_) != 0;
  failed = copyBytes(backupFd_, destFd_, oldBytes_, [] { return false; }) != 0 || failed;
  if (failed || ::ftruncate(destFd_, oldBytes_) != 0 || ::fsync(destFd_) != 0) {
    backupNeeded_ = true;
    fail(cannotWrite(path_, "cut short; its old content is kept in " + keptIn(tempDirFd_, backupName_)));
  }
}

Status TempFile::place(const SignalHold& hold) {
  if (fd_ < 0) return cannotWrite(path_, "already committed");
  switch (finish_) {
    case Finish::InPlace: return {};
    case Finish::New: return placeNew();
    case Finish::Replace: return placeReplace();
    case Finish::CopyInto: return placeCopy(hold);
  }
  return {};
}

void TempFile::undo() {
  switch (std::exchange(placed_, Placed::No)) {
    case Placed::No: break;
    case Placed::Created: ::unlinkat(dirFd_, destName_.c_str(), 0); break;
    case Placed::Exchanged:
      if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, destName_.c_str(), RENAME_EXCHANGE) != 0) {
        // The temporary's name holds the old file: it stays, and the message says where.
        fail(cannotWrite(path_, "replaced; its old content is kept in " + keptIn(dirFd_, tempName_)));
        forgetTemporary(std::exchange(slot_, -1));
        tempName_.clear();
      }
      break;
    case Placed::Kept:
      if (::renameat(dirFd_, keptName_.c_str(), dirFd_, destName_.c_str()) == 0)
        keptName_.clear();
      else
        fail(cannotWrite(path_, "replaced; its old content is kept in " + keptIn(dirFd_, keptName_)));
      break;
    case Placed::Copied: restoreOldBytes(); break;
  }
}

void TempFile::settle() {
  const Placed placed = std::exchange(placed_, Placed::No);
  if (placed == Placed::Exchanged) {
    // The temporary's name holds the old file: it goes with the temporary below.
  } else if (placed == Placed::Kept) {
    ::unlinkat(dirFd_, keptName_.c_str(), 0);
    keptName_.clear();
  }
  reservedBytes_ = 0;  // within the new content now
  if (finish_ != Finish::InPlace) syncFolder(dirFd_);
  if (::close(std::exchange(fd_, -1)) != 0 && !error_) fail(failure(errno));
  discard();
}

Status TempFile::commit() {
  TempFile* const self = this;
  return commitTogether(std::span(&self, 1));
}

}  // namespace sfx
