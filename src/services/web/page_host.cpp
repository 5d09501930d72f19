/*
 * Connects the menu's host calls to the browser page. A changed screen is only remembered, then
 * drawn once time passes or a key is awaited. Speaker changes and time go on to PageSound, which
 * also decides the virtual time at which a key is taken.
 */
#include "services/web/page_host.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "services/pc/cp437.h"
#include "services/web/page_bridge.h"

namespace sfx {

void drawScreen(const TextScreen& screen) {
  std::array<std::uint32_t, kScreenColumns * kScreenRows> cells{};
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column) {
      const Cell& cell = screen.at(column, row);
      // The code point sits above the low eight bits, which hold the attribute: 'A' with attribute
      // 7 packs to 0x4107.
      cells[static_cast<std::size_t>(row * kScreenColumns + column)] =
          static_cast<std::uint32_t>(cp437ToUnicode(cell.ch)) << 8 | cell.attr.value;
    }
  page::draw(cells, screen.cursorColumn(), screen.cursorRow(), screen.cursorOnScreen());
}

bool PageHost::keyWaiting(Micros) {
  if (!page::keyWaiting()) return false;
  if (sound_.sounding()) sound_.cut();
  return true;
}

TakenKey PageHost::takeKey(Micros nowUs) {
  showScreen();
  // Resting moves the stream past nowUs, so the key takes that later time and the program goes on
  // from there.
  const Micros atUs = std::max(nowUs, sound_.rest(nowUs));
  while (!page::keyWaiting()) {
    page::waitForEvent();
    sound_.setVolumePercent(page::volumePercent());
  }
  return {page::takeKey(), atUs};
}

std::int32_t PageHost::secondsSince1970() { return static_cast<std::int32_t>(std::time(nullptr)); }

void PageHost::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) { sound_.speakerChanged(atUs, divisor); }

void PageHost::timePassed(Micros nowUs) {
  showScreen();
  sound_.timePassed(nowUs);
}

void PageHost::screenChanged(const TextScreen& screen) { screen_ = &screen; }

void PageHost::showScreen() {
  if (screen_ == nullptr || screen_->version() == drawnVersion_) return;
  drawnVersion_ = screen_->version();
  drawScreen(*screen_);
}

}  // namespace sfx
