#include "temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sfx::test {

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp: a name no other test, run or process can have taken.
  std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TempDir::allNames() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
    out.push_back(entry.path().lexically_relative(path_).string());  // no look at links: a loop is a name too
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sfx::test
