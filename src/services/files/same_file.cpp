#include "services/files/same_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "services/files/internal/follow_links.h"

namespace sfx {

namespace {

struct Inode {
  dev_t device;
  ino_t inode;
  bool operator==(const Inode&) const = default;
};

// What a name stands for: a file that is there, where one would go, or
// nothing known (a folder that cannot be looked into).
using Identity = std::variant<std::monostate, Inode, std::string>;

// The folder with every link and dot resolved, and the name in it: where
// TempFile would put the file (a dangling link names the file it would create).
std::optional<std::string> resolvedPlace(const std::string& path) {
  const std::filesystem::path target = followLinks(path);
  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(folder.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get()) + "/" + target.filename().string();
}

bool isNullDevice(const struct stat& info) {
  struct stat null {};
  return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && info.st_rdev == null.st_rdev;
}

Identity identityOf(const std::string& path) {
  struct stat info {};
  const int got = path == "-" ? ::fstat(STDOUT_FILENO, &info) : ::stat(path.c_str(), &info);
  if (got == 0) {
    if (isNullDevice(info)) return std::monostate{};
    return Inode{info.st_dev, info.st_ino};
  }
  if (path == "-" || errno != ENOENT || path.ends_with('/')) return std::monostate{};
  if (auto place = resolvedPlace(path)) return *place;
  return std::monostate{};
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  const Identity first = identityOf(a);
  return !std::holds_alternative<std::monostate>(first) && first == identityOf(b);
}

}  // namespace sfx
