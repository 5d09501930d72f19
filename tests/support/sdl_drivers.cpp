#include "sdl_drivers.h"

#include <SDL.h>

namespace sfx::test {

bool sdlHasAudioDriver(std::string_view name) {
  // The list is built in: it needs no SDL_Init.
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
    if (const char* driver = SDL_GetAudioDriver(i); driver != nullptr && name == driver) return true;
  return false;
}

}  // namespace sfx::test
