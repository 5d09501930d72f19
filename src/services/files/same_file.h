#pragma once
// Whether two names given for outputs are one file, so that neither
// replaces (or mixes into) the other.
#include <string>

namespace sfx {

// By device and inode where the file exists ("-" is standard output's
// file), by the resolved folder and name where it does not yet. /dev/null
// twice is not one file in this sense: what goes to it goes nowhere.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace sfx
