#pragma once
// A name through its symbolic links (dangling ones too) to the file they
// name: that file is the one written, and the links stay.
#include <filesystem>

namespace sfx {

std::filesystem::path followLinks(std::filesystem::path path);

}  // namespace sfx
