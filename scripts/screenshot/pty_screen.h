#pragma once
// A program running in a pseudo-terminal of a fixed size, its screen kept by libvterm.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace shot {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// One character cell as it would be seen: its character and resolved colours.
struct ScreenCell {
  char32_t ch = U' ';
  Rgb fg, bg;
};

class PtyScreen {
 public:
  // Starts argv[0] with the given environment additions in a rows x cols terminal.
  PtyScreen(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows, int cols);
  ~PtyScreen();
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  // Reads output until `ready` holds and then nothing more arrives for `quiet`,
  // or until `limit` passes. True when ready.
  bool waitUntil(const std::function<bool(const PtyScreen&)>& ready, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds limit);
  std::u32string rowText(int row) const;
  ScreenCell cell(int row, int col) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  void send(const std::string& bytes);
  // Waits for the program to end (killing it after `limit`); its exit status as from waitpid.
  int finish(std::chrono::milliseconds limit);

 private:
  // Reads what is there within `wait`; false when nothing came.
  bool pump(std::chrono::milliseconds wait);

  int rows_, cols_;
  int master_ = -1;
  pid_t child_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

}  // namespace shot
