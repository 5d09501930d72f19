#pragma once
// The menu's host in the page: keys from the page, the screen drawn into it,
// the speaker through PageSound.
#include <cstdint>
#include <optional>

#include "services/machine/host.h"
#include "services/pc/text_screen.h"
#include "services/web/page_sound.h"

namespace sfx {

class PageHost final : public Host {
 public:
  explicit PageHost(PageSound& sound) : sound_(sound) {}

  // A key that arrives while the speaker sounds cuts the sound at once.
  bool keyWaiting(Micros nowUs) override;
  // Shows the screen, lets the voice ring out, and gives the browser its
  // turn until a key comes.
  TakenKey takeKey(Micros nowUs) override;
  std::int32_t secondsSince1970() override;
  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) override;
  void timePassed(Micros nowUs) override;
  void screenChanged(const TextScreen& screen) override;

  // Draws the screen if it changed since it was last drawn.
  void showScreen();

 private:
  PageSound& sound_;
  const TextScreen* screen_ = nullptr;
  std::uint64_t drawnVersion_ = 0;
};

// Draws a screen into the page as it is.
void drawScreen(const TextScreen& screen);

}  // namespace sfx
