#pragma once
// Files that appear whole or not at all: written to a temporary in the
// destination's folder and put in place only on commit.
//
// A new file is written to an unnamed temporary (O_TMPFILE) and linked in;
// where the file system lacks that, to a short hidden name that a signal
// removes (signal_cleanup.h). An existing file is swapped with the new one
// (RENAME_EXCHANGE; where the file system lacks it, the old one is kept
// under a hidden name) when the new one can keep its owner, group and mode
// and it has a single link; the old file stays until every output of the
// run is in place, so a failure swaps it back. Otherwise (hard links,
// another owner's file, a folder that takes no new files) it is rewritten in
// place, as cp does, so links and owners survive: under an advisory lock,
// after a synced copy of its old bytes that is copied back on any failure.
// A destination that is not a regular file (a device, a pipe) or standard
// output is written in place as data arrives and cannot be taken back.
//
// Committing goes in four steps, so that several files commit together
// (commit_together.h): prepare (complete and synced; nothing of the
// destination changes), place, then settle (the old content goes) or undo.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "services/pc/result.h"

namespace sfx {

class SignalHold;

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
  ~TempFile();  // without a commit, the destination is as it was

  void write(std::span<const std::byte> bytes);
  // Overwrites bytes already written (flushes what is buffered first).
  void writeAt(std::uint64_t offset, std::span<const std::byte> bytes);
  std::uint64_t bytesWritten() const { return written_ + buffer_.size(); }
  // The first failure so far, if any; later writes are dropped after one.
  const std::optional<Error>& error() const { return error_; }
  void fail(Error error);
  // The failure for an errno value, naming the destination.
  Error failure(int errnoValue) const;

  // Flushes and syncs; an in-place rewrite takes its lock and makes its
  // synced copy of the old bytes here, and is refused when that copy does
  // not fit. The destination is not touched.
  Status prepare();
  // For an in-place rewrite, the file whose lock prepare() takes (device,
  // inode): files are prepared in this order, so two runs never wait on each other.
  std::optional<std::pair<dev_t, ino_t>> lockKey() const;
  // Puts the prepared file in place; on failure the destination is as it
  // was. `hold` is asked between the blocks of an in-place copy: a signal
  // that waits there puts the old bytes back and fails.
  Status place(const SignalHold& hold);
  // After place(): the old content comes back.
  void undo();
  // After every place(): the old content goes, and the file is done.
  void settle();
  // commitTogether (commit_together.h) for this file alone.
  Status commit();

  const std::string& path() const { return path_; }
  // Written to the destination as data arrives (a device, a pipe, standard
  // output): no going back to patch a header.
  bool inPlace() const { return finish_ == Finish::InPlace; }
  // Written straight to a terminal (standard output or a tty device).
  bool isTerminal() const;

 private:
  enum class Finish { InPlace, New, Replace, CopyInto };
  enum class Placed { No, Created, Exchanged, Kept, Copied };
  TempFile() = default;
  void flush();
  void discard();
  Status nameTemporary();
  Status placeNew();
  Status placeReplace();
  Status placeCopy(const SignalHold& hold);
  Status keepOldBytes();
  void restoreOldBytes();

  std::string path_;  // as given, for messages; "-" for standard output
  bool standardOutput_ = false;
  Finish finish_ = Finish::InPlace;
  Placed placed_ = Placed::No;
  int fd_ = -1;           // what is written: the temporary, or the destination in place
  int dirFd_ = -1;        // the destination's folder
  std::string destName_;  // the destination's name in it
  int tempDirFd_ = -1;    // the folder holding a named temporary
  std::string tempName_;  // a named temporary's name; empty when unnamed
  int slot_ = -1;         // signal_cleanup's slot for the named temporary
  std::string keptName_;  // Kept: the old file's hidden name beside the destination
  // CopyInto: the destination, open for writing and locked from prepare();
  // the copy of its old bytes, in the temporary's folder.
  int destFd_ = -1;
  int backupFd_ = -1;
  std::string backupName_;
  int backupSlot_ = -1;
  off_t oldBytes_ = 0;
  off_t reservedBytes_ = 0;  // reserved by fallocate past the old end, until settled
  bool backupNeeded_ = false;  // the old bytes could not be put back: the copy stays
  std::vector<std::byte> buffer_;
  std::uint64_t written_ = 0;
  std::optional<Error> error_;
};

}  // namespace sfx
