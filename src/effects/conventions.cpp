/*
 * Seeds the shared generator and scales its draws into a range.
 */
#include "effects/conventions.h"

#include "services/dos/dos.h"

namespace sfx {

void Reseed() {
  const std::int32_t seconds = time(nullptr);
  srand(static_cast<std::uint16_t>(seconds));
}

Int RandomBelow(Int n) {
  const std::int32_t r = rand();
  const std::int32_t product = r * n;  // at most 32767 * 32767: exact
  // With n = 40, a draw of 16384 gives 655360 / 32768 = 20.
  return static_cast<Int>(product / 32768);
}

}  // namespace sfx
