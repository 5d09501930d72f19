#pragma once
// Files that appear whole or not at all: written to a temporary in the
// destination's folder and put in place only on commit.
//
// A new file is written to an unnamed temporary (O_TMPFILE) and linked in;
// where the file system lacks that, to a short hidden name that a signal
// removes (signal_cleanup.h). An existing file is replaced by a rename only
// when the new one can keep its owner, group and mode and it has a single
// link; otherwise it is rewritten in place at the end, as cp does, so hard
// links and owners survive. A destination that is not a regular file (a
// device, a pipe) or standard output is written in place as data arrives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/pc/result.h"

namespace sfx {

// Named: always the short hidden name (tests use it for what a file
// system without O_TMPFILE gets).
enum class TempNaming { UnnamedWherePossible, Named };

class TempFile {
 public:
  // Creates the temporary; the error says why not (a destination the user
  // may not write: "cannot write 'PATH': Permission denied").
  static Result<TempFile> create(const std::string& path, TempNaming naming = TempNaming::UnnamedWherePossible);
  static Result<TempFile> standardOutput();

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
  // The failure for an errno value, naming the destination.
  Error failure(int errnoValue) const;

  // Flushes, syncs and puts the file in place.
  Status commit();
  const std::string& path() const { return path_; }
  // Written to the destination as data arrives (a device, a pipe, standard
  // output): no going back to patch a header.
  bool inPlace() const { return finish_ == Finish::InPlace; }
  // Written straight to a terminal (standard output or a tty device).
  bool isTerminal() const;

 private:
  enum class Finish { InPlace, Link, Rename, CopyInto };
  TempFile() = default;
  void flush();
  void discard();
  Status putInPlace();
  Status copyIntoDestination();

  std::string path_;  // as given, for messages; "-" for standard output
  bool standardOutput_ = false;
  Finish finish_ = Finish::InPlace;
  int fd_ = -1;           // what is written: the temporary, or the destination in place
  int dirFd_ = -1;        // the destination's folder
  std::string destName_;  // the destination's name in it
  int tempDirFd_ = -1;    // the folder holding a named temporary
  std::string tempName_;  // a named temporary's name; empty when unnamed
  int slot_ = -1;         // signal_cleanup's slot for the named temporary
  int destFd_ = -1;       // CopyInto: the destination, open for writing
  std::vector<std::byte> buffer_;
  std::uint64_t written_ = 0;
  std::optional<Error> error_;
};

}  // namespace sfx
