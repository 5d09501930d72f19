#include "services/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace sfx {
namespace {

constexpr std::size_t kHeaderBytes = 44;

void put32(std::vector<std::uint8_t>& bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& bytes, std::uint16_t v) {
  bytes.push_back(static_cast<std::uint8_t>(v));
  bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putTag(std::vector<std::uint8_t>& bytes, const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }

std::string failure(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " " + path + ": " + std::strerror(err);
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> wavFileBytes(int sampleRateHz, std::span<const std::int16_t> samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  const auto rate = static_cast<std::uint32_t>(sampleRateHz);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kHeaderBytes + dataBytes);
  putTag(bytes, "RIFF");
  put32(bytes, 36 + dataBytes);
  putTag(bytes, "WAVE");
  putTag(bytes, "fmt ");
  put32(bytes, 16);        // fmt chunk size
  put16(bytes, 1);         // PCM
  put16(bytes, 1);         // mono
  put32(bytes, rate);
  put32(bytes, rate * 2);  // bytes per second
  put16(bytes, 2);         // bytes per frame
  put16(bytes, 16);        // bits per sample
  putTag(bytes, "data");
  put32(bytes, dataBytes);
  for (const std::int16_t s : samples) put16(bytes, static_cast<std::uint16_t>(s));
  return bytes;
}

std::optional<std::string> writeWavFile(const std::string& path, int sampleRateHz,
                                        std::span<const std::int16_t> samples) {
  if (sampleRateHz <= 0) return "cannot write " + path + ": bad sample rate";
  if (samples.size() > (0xFFFFFFFFu - 36) / 2) return "cannot write " + path + ": too long for a WAV file";
  const std::vector<std::uint8_t> bytes = wavFileBytes(sampleRateHz, samples);

  // A fresh name next to the target, so the rename stays within one file system.
  std::random_device entropy;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%08x", static_cast<long>(::getpid()), entropy());
    temp = path + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return failure("write", path, errno);
  }
  if (fd < 0) return failure("write", path, EEXIST);

  const bool written = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  const int writeErr = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int err = written ? errno : writeErr;
    ::unlink(temp.c_str());
    return failure("write", path, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return failure("write", path, err);
  }
  return std::nullopt;
}

}  // namespace sfx
