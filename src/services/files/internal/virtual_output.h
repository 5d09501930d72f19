#pragma once
// libsndfile's view of an output, through its virtual I/O.
//
// A seekable output takes every write where libsndfile puts it, so the
// header is patched at the end. A stream cannot go back: until release()
// the writes collect in memory (the header), then go out in order, and a
// later rewrite of bytes already gone (the header patched at close) is
// dropped; the header sent is already true, as the length was declared.
#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "services/files/cannot_write.h"
#include "services/files/internal/temp_file.h"

namespace sfx {

class VirtualOutput {
 public:
  VirtualOutput(TempFile& file, bool stream) : file_(file), stream_(stream), holding_(stream) {}

  void declareLength(sf_count_t bytes) { declared_ = bytes; }
  // While holding, bytes from `bytes` on are dropped, not kept.
  void keepOnly(sf_count_t bytes) { keep_ = bytes; }
  // Sends what is held up to `bytes` (the header) and streams from there.
  void release(sf_count_t bytes) {
    holding_ = false;
    head_.resize(static_cast<std::size_t>(bytes));
    file_.write(head_);
    sent_ = bytes;
    head_.clear();
  }
  // A stream ends where its header said, whatever libsndfile left unwritten
  // (the pad byte after odd data).
  void padToLength();

  sf_count_t length() const {
    const sf_count_t end = holding_  ? static_cast<sf_count_t>(head_.size())
                           : stream_ ? sent_
                                     : static_cast<sf_count_t>(file_.bytesWritten());
    return std::max(end, declared_);
  }
  sf_count_t seek(sf_count_t offset, int whence) {
    const sf_count_t base = whence == SEEK_CUR ? pos_ : whence == SEEK_END ? length() : 0;
    if (base + offset < 0) return -1;
    pos_ = base + offset;
    return pos_;
  }
  sf_count_t tell() const { return pos_; }

  sf_count_t write(const void* data, sf_count_t count);

 private:
  TempFile& file_;
  bool stream_;
  bool holding_;
  std::vector<std::byte> head_;
  sf_count_t pos_ = 0;
  sf_count_t sent_ = 0;
  sf_count_t declared_ = 0;
  sf_count_t keep_ = std::numeric_limits<sf_count_t>::max();
};

// The callbacks, with a VirtualOutput as their user data.
SF_VIRTUAL_IO virtualIoOf();

}  // namespace sfx
