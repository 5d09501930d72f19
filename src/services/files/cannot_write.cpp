/*
 * Builds the message in one place; the errno overload turns its number into text with strerror()
 * and delegates.
 */
#include "services/files/cannot_write.h"

#include <cstring>

namespace sfx {

Error cannotWrite(std::string_view path, std::string_view reason) {
  return Error{"cannot write " + quoted(path) + ": " + std::string(reason)};
}

Error cannotWrite(std::string_view path, int errnoValue) { return cannotWrite(path, std::strerror(errnoValue)); }

}  // namespace sfx
