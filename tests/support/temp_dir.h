#pragma once
// A fresh folder for one test's files, removed with all it holds at the end.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sfx::test {

class TempDir {
 public:
  // A new folder in the system's temporary folder, its name starting with prefix.
  explicit TempDir(std::string_view prefix = "speakerfx-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // The names directly inside, sorted.
  std::vector<std::string> names() const;
  // Everything inside at any depth, as paths relative to the folder, sorted.
  std::vector<std::string> allNames() const;

 private:
  std::filesystem::path path_;
};

}  // namespace sfx::test
