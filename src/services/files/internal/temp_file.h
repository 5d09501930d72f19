#pragma once
// Files that appear whole or not at all: written under a temporary name in
// the destination's folder and renamed over it only on commit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/pc/result.h"

namespace sfx {

// The temporary file behind a commit: buffered writes, patches at an offset,
// and removal of the temporary unless committed. A destination that exists
// and is not a regular file (a device, a pipe) is written in place instead.
class TempFile {
 public:
  // Creates the temporary next to `path`; the error says why not.
  static Result<TempFile> create(const std::string& path);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  void write(std::span<const std::byte> bytes);
  // Overwrites bytes already written (flushes what is buffered first).
  void writeAt(std::uint64_t offset, std::span<const std::byte> bytes);
  std::uint64_t bytesWritten() const { return written_ + buffer_.size(); }
  // The first failure so far, if any; later writes are dropped after one.
  const std::optional<Error>& error() const { return error_; }
  void fail(Error error);

  // Flushes, syncs and renames onto the final path.
  Status commit();
  const std::string& path() const { return path_; }
  // False for a pipe, which cannot take the patches.
  bool seekable() const;

 private:
  TempFile(std::string path, std::string finalPath, std::string tempPath, int fd);
  void flush();
  void discard();

  std::string path_;       // as given, for messages
  std::string finalPath_;  // what the temporary is renamed to (a link resolved)
  std::string tempPath_;   // empty when written in place
  int fd_ = -1;
  std::vector<std::byte> buffer_;
  std::uint64_t written_ = 0;
  std::optional<Error> error_;
};

}  // namespace sfx
