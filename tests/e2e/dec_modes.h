#pragma once
// The terminal modes a program switched by escape sequences, read from its raw
// output: DEC private modes (CSI ? n h / l) and the keypad mode (ESC = / ESC >).
// libvterm keeps some of these to itself, so they are followed here.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sfx::e2e {

class DecModes {
 public:
  void feed(std::string_view bytes);

  // The last setting of private mode n, or nothing if the program never set it.
  std::optional<bool> mode(int n) const;
  bool applicationKeypad() const { return applicationKeypad_; }

 private:
  enum class State { Ground, Escape, Csi, PrivateCsi };
  void finishPrivate(char final);

  State state_ = State::Ground;
  std::string params_;
  std::map<int, bool> modes_;
  bool applicationKeypad_ = false;
};

}  // namespace sfx::e2e
