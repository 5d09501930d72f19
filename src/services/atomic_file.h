#pragma once
// Files that appear whole or not at all: written under a temporary name in
// the destination's folder and renamed over it only on commit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

namespace sfx {

// The temporary file behind a commit: buffered writes, patches at an offset,
// and removal of the temporary unless committed. A destination that exists
// and is not a regular file (a device, a pipe) is written in place instead.
class TempFile {
 public:
  // Creates the temporary next to `path`; the error says why not.
  static std::variant<TempFile, std::string> create(const std::string& path);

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
  const std::optional<std::string>& error() const { return error_; }
  void fail(std::string message);

  // Flushes, syncs and renames onto the final path; nullopt on success.
  std::optional<std::string> commit();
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
  std::optional<std::string> error_;
};

// A text file written through an ostream, atomically.
class AtomicFile {
 public:
  static std::variant<AtomicFile, std::string> create(const std::string& path);

  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  ~AtomicFile();

  std::ostream& stream() { return *stream_; }
  std::optional<std::string> commit();

 private:
  class Buffer;
  explicit AtomicFile(TempFile file);

  // Held by pointer so the stream's buffer stays put when this moves.
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace sfx
