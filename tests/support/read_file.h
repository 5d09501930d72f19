#pragma once
// A whole file as bytes.
#include <filesystem>
#include <string>

namespace sfx::test {

// Every byte of the file; empty when it cannot be read (a /proc entry of a
// process that has ended, a file not yet written).
std::string readFile(const std::filesystem::path& path);

}  // namespace sfx::test
