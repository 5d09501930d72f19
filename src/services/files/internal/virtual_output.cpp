/*
 * Carries libsndfile's callbacks to a TempFile through the VirtualOutput passed as user data.
 * While holding, write() collects bytes in head_; afterwards it appends at the end and patches
 * earlier bytes only when the output is seekable. Failures stay in the file's error().
 */
#include "services/files/internal/virtual_output.h"

namespace sfx {

namespace {

VirtualOutput& outputOf(void* user) { return *static_cast<VirtualOutput*>(user); }

}  // namespace

void VirtualOutput::padToLength() {
  static constexpr std::byte kZeros[64] = {};
  // Does nothing for a seekable output; with 870 of 1000 bytes sent, it writes 64, 64 and 2 zeros.
  while (stream_ && sent_ < declared_) {
    const auto count = std::min<sf_count_t>(declared_ - sent_, sizeof kZeros);
    file_.write(std::span(kZeros, static_cast<std::size_t>(count)));
    sent_ += count;
  }
}

sf_count_t VirtualOutput::write(const void* data, sf_count_t count) {
  auto bytes = std::span(static_cast<const std::byte*>(data), static_cast<std::size_t>(count));
  if (holding_) {
    if (pos_ >= keep_) {
      pos_ += count;
      return count;
    }
    bytes = bytes.first(std::min(bytes.size(), static_cast<std::size_t>(keep_ - pos_)));
    const auto at = static_cast<std::size_t>(pos_);
    // Growing head_ fills any gap left by a seek with zeros.
    if (head_.size() < at + bytes.size()) head_.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), head_.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    const sf_count_t end = stream_ ? sent_ : static_cast<sf_count_t>(file_.bytesWritten());
    if (pos_ > end) {
      file_.fail(cannotWrite(file_.path(), "a gap in the output"));
    } else if (pos_ < end) {
      // With end 100, pos_ 96 and 8 bytes, the first 4 overlap (patched, or dropped in a stream)
      // and the last 4 are appended.
      const auto overlap = std::min(bytes.size(), static_cast<std::size_t>(end - pos_));
      if (!stream_) file_.writeAt(static_cast<std::uint64_t>(pos_), bytes.first(overlap));
      bytes = bytes.subspan(overlap);
    }
    if (!bytes.empty() && pos_ <= end) {
      file_.write(bytes);
      if (stream_) sent_ += static_cast<sf_count_t>(bytes.size());
    }
  }
  // Advances by the full count even when bytes were dropped or the write failed, so libsndfile
  // sees no short write.
  pos_ += count;
  return count;
}

SF_VIRTUAL_IO virtualIoOf() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return outputOf(user).length(); };
  io.seek = [](sf_count_t offset, int whence, void* user) { return outputOf(user).seek(offset, whence); };
  io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };  // nothing is read back
  io.write = [](const void* data, sf_count_t count, void* user) { return outputOf(user).write(data, count); };
  io.tell = [](void* user) { return outputOf(user).tell(); };
  return io;
}

}  // namespace sfx
