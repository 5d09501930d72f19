#pragma once
// The user's terminal: ncurses on /dev/tty showing the text screen model, in
// raw mode on the alternate screen; everything is put back on destruction.
#include <termios.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/pc/text_screen.h"

struct screen;  // ncurses' SCREEN

namespace sfx {

class Terminal {
 public:
  Terminal();  // throws NoTerminal or TerminalUnusable
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int inputFd() const;
  // Whether file descriptor fd is this very terminal.
  bool isThisTerminal(int fd) const;

  // Shows the model; only what changed since the last call is sent.
  void present(const TextScreen& screen);
  // The window changed size, or the program came back from a stop: repaint everything.
  void repaint(const TextScreen& screen);
  // The window's title, where the terminal has one; nullopt gives back the
  // title it had before.
  void setTitle(const std::optional<std::string>& title);
  // Gives the terminal back while the program is stopped, and takes it again.
  void suspend();
  void resume(const TextScreen& screen);

 // How the terminal's type sets the window title: start + title + end; the old
  // title saved on its stack, or else cleared with clearTitle. Empty: no title.
  struct TitleSequences {
    std::string start, end;
    bool canSave = false;
    std::string clearTitle;
  };

 private:
  void draw(const TextScreen& screen);
  std::pair<int, int> parkingCell(const TextScreen& screen) const;
  void showTitle();
  void takeBackTitle();
  void writeTty(std::string_view bytes);
  void armCrashRestoreNow();
  short pairFor(std::uint8_t attr);

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> tty_;
  screen* screen_ = nullptr;
  termios before_{};
  std::map<std::pair<int, int>, short> pairs_;
  short nextPair_ = 1;
  std::uint64_t shownVersion_ = ~0ull;
  int cursorShown_ = -1;
  bool utf8_ = false;
  bool canHideCursor_ = true;
  std::string resetSequence_;
  TitleSequences titleSequences_;
  std::optional<std::string> title_;  // what the program wants shown
  bool titleShown_ = false;          // and whether the terminal shows it now
};

}  // namespace sfx
