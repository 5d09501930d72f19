#pragma once
// Keeps libraries' diagnostics off the screen and out of a log of the user's:
// while the menu is up, standard error goes nowhere, whatever it is (libpulse
// has no log hook of its own). The program's own lines come after.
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
