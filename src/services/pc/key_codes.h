#pragma once
// Key codes the PC's keyboard gives that more than one part of the program names.
#include <cstdint>

namespace sfx {

// Esc: the byte terminals send for it, the code getch returns, and the key a
// render has waiting.
constexpr std::uint8_t kEscCode = 27;

}  // namespace sfx
