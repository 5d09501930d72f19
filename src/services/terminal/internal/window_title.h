#pragma once
// A window title as bytes the terminal shows and cannot take for a command:
// the text comes from outside (an audio library's reason), and a control
// character in it could end the title sequence and start another. And where
// the terminal can give the old title back at exit.
#include <string>
#include <string_view>

namespace sfx {

// Without C0 controls, DEL and C1 controls (U+0080..U+009F in UTF-8); where
// the terminal is not UTF-8, ASCII only.
std::string printableTitle(std::string_view title, bool utf8);

// What tells the terminal the program runs in.
struct TerminalKind {
  std::string_view type;     // TERM
  bool xtermTitles = false;  // terminfo's XT: xterm's title sequences
  bool tmuxPane = false;     // TMUX is set
  bool screenWindow = false;  // STY is set: GNU screen's
};

// Whether the terminal keeps a stack of window titles (XTWINOPS 22 and 23),
// so the title it had comes back at exit: xterm and the types like it, and
// tmux, under its own types or the screen types it gives its panes. GNU
// screen shows a title but keeps no stack (4.9: the last one stays).
bool keepsTitleStack(const TerminalKind& terminal);

}  // namespace sfx
