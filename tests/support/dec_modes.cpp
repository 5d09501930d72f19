/*
 * Follows terminal output one byte at a time with a small state machine. Its state and the
 * parameters gathered so far outlive each call, so a sequence split between two reads is still
 * recognised. feedUntilChange returns right after a sequence for which finishPrivate recorded a
 * mode, and mode() looks up the last value recorded.
 */
#include "dec_modes.h"

namespace sfx::test {

std::size_t DecModes::feedUntilChange(std::string_view bytes) {
  justLeftAltScreen_ = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    switch (state_) {
      case State::Ground:
        if (c == '\x1b') state_ = State::Escape;
        break;
      case State::Escape:
        if (c == '[') {
          state_ = State::Csi;
          params_.clear();
        } else {
          if (c == '=') applicationKeypad_ = true;
          if (c == '>') applicationKeypad_ = false;
          // A second ESC starts a new sequence; other bytes end this one.
          state_ = c == '\x1b' ? State::Escape : State::Ground;
        }
        break;
      case State::Csi:
        state_ = c == '?' ? State::PrivateCsi : (c >= 0x40 && c <= 0x7e ? State::Ground : State::Csi);
        if (c == '\x1b') state_ = State::Escape;
        break;
      case State::PrivateCsi:
        if ((c >= '0' && c <= '9') || c == ';') {
          params_ += c;
        } else if (c >= 0x40 && c <= 0x7e) {
          state_ = State::Ground;
          if (finishPrivate(c)) return i + 1;
        } else if (c == '\x1b') {
          state_ = State::Escape;
        }
        break;
    }
  }
  return bytes.size();
}

bool DecModes::finishPrivate(char final) {
  if (final != 'h' && final != 'l') return false;
  bool changed = false;
  std::size_t start = 0;
  while (start <= params_.size()) {
    std::size_t end = params_.find(';', start);
    if (end == std::string::npos) end = params_.size();
    // Empty parameters are skipped, and at most six digits always fit an int. With "1;;25" modes 1
    // and 25 are recorded, and the gap between them is passed over.
    if (end > start && end - start < 7) {
      const int mode = std::stoi(params_.substr(start, end - start));
      modes_[mode] = final == 'h';
      changed = true;
      if (final == 'l' && (mode == 47 || mode == 1047 || mode == 1049)) justLeftAltScreen_ = true;
    }
    start = end + 1;
  }
  return changed;
}

std::optional<bool> DecModes::mode(int n) const {
  auto it = modes_.find(n);
  if (it == modes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sfx::test
