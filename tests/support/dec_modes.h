#pragma once
// The terminal modes a program switched by escape sequences, read from its raw
// output: DEC private modes (CSI ? n h / l) and the keypad mode (ESC = / ESC >).
// libvterm keeps some of these to itself, so they are followed here.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sfx::test {

class DecModes {
 public:
  void feed(std::string_view bytes) {
    while (!bytes.empty()) bytes.remove_prefix(feedUntilChange(bytes));
  }
  // Reads bytes up to and including the one that completes the next private
  // mode setting, and returns how many it read (all of them if none completes).
  // Lets a caller see the terminal just before a mode takes effect.
  std::size_t feedUntilChange(std::string_view bytes);
  // Whether the last byte read completed a reset of the alternate screen (modes 47, 1047, 1049).
  bool justLeftAltScreen() const { return justLeftAltScreen_; }

  // The last setting of private mode n, or nothing if the program never set it.
  std::optional<bool> mode(int n) const;
  bool applicationKeypad() const { return applicationKeypad_; }

 private:
  enum class State { Ground, Escape, Csi, PrivateCsi };
  // True if the sequence changed a mode.
  bool finishPrivate(char final);

  State state_ = State::Ground;
  std::string params_;
  std::map<int, bool> modes_;
  bool applicationKeypad_ = false;
  bool justLeftAltScreen_ = false;
};

}  // namespace sfx::test
