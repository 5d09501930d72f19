#pragma once
// Keeps libraries' diagnostics off the screen: while the menu is up, standard
// error, when it is the terminal, goes nowhere.
namespace sfx {

class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();  // standard error is itself again
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace sfx
