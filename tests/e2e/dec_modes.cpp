/*
 * Follows mode switches by running output bytes through a state machine. Digits of a private
 * sequence collect until its final byte, when they are parsed and stored for later queries. State
 * outlives each call, so a sequence may be split across reads.
 */
#include "dec_modes.h"

namespace sfx::e2e {

void DecModes::feed(std::string_view bytes) {
  for (char c : bytes) {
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
          // A second ESC starts a new sequence instead of ending this one.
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
          finishPrivate(c);
          state_ = State::Ground;
        } else if (c == '\x1b') {
          state_ = State::Escape;
        }
        break;
    }
  }
}

void DecModes::finishPrivate(char final) {
  if (final != 'h' && final != 'l') return;
  std::size_t start = 0;
  while (start <= params_.size()) {
    std::size_t end = params_.find(';', start);
    if (end == std::string::npos) end = params_.size();
    // Empty entries would make std::stoi throw, and six digits at most cannot overflow it.
    // "1049;25" ending in h sets modes 1049 and 25 to true.
    if (end > start && end - start < 7) modes_[std::stoi(params_.substr(start, end - start))] = final == 'h';
    start = end + 1;
  }
}

std::optional<bool> DecModes::mode(int n) const {
  auto it = modes_.find(n);
  if (it == modes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sfx::e2e
