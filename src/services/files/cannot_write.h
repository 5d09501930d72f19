#pragma once
// The one message for a file that cannot be written: "cannot write 'PATH': REASON".
#include <string>
#include <string_view>

#include "services/pc/result.h"

namespace sfx {

Error cannotWrite(std::string_view path, std::string_view reason);
// The reason from an errno value.
Error cannotWrite(std::string_view path, int errnoValue);

}  // namespace sfx
