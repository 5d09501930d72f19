#include "services/files/same_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <variant>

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

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder with every link and dot resolved, and the name in it.
std::optional<std::string> resolvedPlace(std::string path) {
  constexpr int kMaxLinks = 40;
  for (int n = 0; n < kMaxLinks; ++n) {
    // A dangling link names the file it would create.
    std::string target(PATH_MAX, '\0');
    const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
    if (got <= 0) break;
    target.resize(static_cast<std::size_t>(got));
    path = target.starts_with('/') ? target : folderOf(path) + "/" + target;
  }
  const std::unique_ptr<char, decltype(&::free)> folder(::realpath(folderOf(path).c_str(), nullptr), &::free);
  if (!folder) return std::nullopt;
  return std::string(folder.get()) + "/" + nameOf(path);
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
