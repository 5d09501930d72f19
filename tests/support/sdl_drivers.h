#pragma once
// Which audio drivers this machine's SDL was built with.
#include <string_view>

namespace sfx::test {

bool sdlHasAudioDriver(std::string_view name);

}  // namespace sfx::test
