#include "services/terminal/internal/window_title.h"

namespace sfx {

std::string printableTitle(std::string_view title, bool utf8) {
  std::string out;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const auto byte = static_cast<unsigned char>(title[i]);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (byte >= 0x80 && !utf8) continue;
    if (byte == 0xc2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) < 0xa0) {
      ++i;  // U+0080..U+009F, C1 controls to a UTF-8 terminal
      continue;
    }
    out += title[i];
  }
  return out;
}

bool keepsTitleStack(const TerminalKind& t) {
  if (t.xtermTitles || t.type.starts_with("xterm") || t.type.starts_with("tmux")) return true;
  // screen* is tmux's type for its panes as well; inside GNU screen (STY) it is screen's own.
  return t.type.starts_with("screen") && t.tmuxPane && !t.screenWindow;
}

}  // namespace sfx
