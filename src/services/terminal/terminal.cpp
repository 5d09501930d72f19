#include "services/terminal/terminal.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

#include "services/pc/cp437.h"
#include "services/pc/program_end.h"
#include "services/terminal/internal/crash_restore.h"

namespace sfx {

namespace {

// PC colour order (blue is 1, red is 4) to the terminal's (red is 1, blue is 4).
constexpr int kPcToTerminal[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// What the terminal needs to be usable again: leave the alternate screen, show
// the cursor, plain attributes. Kept for the crash handler, which cannot ask terminfo.
std::string resetSequence() {
  std::string s;
  for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
    const char* value = tigetstr(cap);
    if (value != nullptr && value != reinterpret_cast<const char*>(-1)) s += value;
  }
  return s;
}

// A terminal without UTF-8 still has line drawing for the box.
chtype lineDrawingFor(std::uint8_t ch) {
  switch (ch) {
    case 196: return ACS_HLINE;
    case 179: return ACS_VLINE;
    case 218: return ACS_ULCORNER;
    case 191: return ACS_URCORNER;
    case 192: return ACS_LLCORNER;
    case 217: return ACS_LRCORNER;
    default: return '?';
  }
}

}  // namespace

Terminal::Terminal() : tty_(std::fopen("/dev/tty", "r+e"), std::fclose) {
  if (!tty_) throw NoTerminal{std::strerror(errno)};
  if (::tcgetattr(fileno(tty_.get()), &before_) != 0) throw NoTerminal{std::strerror(errno)};
  // Wide characters need the user's locale; without UTF-8 the box falls back to line drawing.
  std::setlocale(LC_ALL, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The window's real size, from the terminal itself: not LINES/COLUMNS left
  // behind by a shell, nor the terminal description's nominal size.
  use_tioctl(TRUE);
  screen_ = newterm(nullptr, tty_.get(), tty_.get());
  if (screen_ == nullptr) {
    const char* name = std::getenv("TERM");
    const std::string type = name != nullptr ? name : "";
    throw TerminalUnusable{type, "unknown terminal type '" + type + "' (set TERM)"};
  }
  set_term(screen_);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // keys are decoded from the raw bytes
  leaveok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  curs_set(0);
  cursorShown_ = 0;
  resetSequence_ = resetSequence();
  armCrashRestore(fileno(tty_.get()), before_, resetSequence_);
}

Terminal::~Terminal() {
  disarmCrashRestore();
  if (screen_ != nullptr) {
    set_term(screen_);
    curs_set(1);
    endwin();
    delscreen(screen_);
  }
  ::tcsetattr(fileno(tty_.get()), TCSAFLUSH, &before_);
}

int Terminal::inputFd() const { return fileno(tty_.get()); }

bool Terminal::isThisTerminal(int fd) const {
  // /dev/tty names the controlling terminal without being it, so compare sessions:
  // a terminal that belongs to this process's session is the controlling one.
  pid_t session = 0;
  return ::isatty(fd) && ::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0);
}

short Terminal::pairFor(std::uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  const bool wide = COLORS >= 16;
  auto colour = [&](int pc) { return kPcToTerminal[pc & 7] + ((pc & 8) && wide ? 8 : 0); };
  const std::pair key{colour(fg), colour(bg)};
  if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
  if (nextPair_ >= COLOR_PAIRS) return 0;
  init_pair(nextPair_, static_cast<short>(key.first), static_cast<short>(key.second));
  pairs_.emplace(key, nextPair_);
  return nextPair_++;
}

void Terminal::draw(const TextScreen& s) {
  const int rows = std::min(LINES, kScreenRows), cols = std::min(COLS, kScreenColumns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = s.at(c, r);
      attr_t attrs = A_NORMAL;
      short pair = 0;
      if (!cell.attr.startup) {
        if (has_colors()) {
          pair = pairFor(cell.attr.value);
          if ((cell.attr.value & 0x08) && COLORS < 16) attrs |= A_BOLD;
        } else if (cell.attr.value & 0x70) {
          attrs |= A_REVERSE;
        }
      }
      if (utf8_ || cell.ch < 0x80) {
        const wchar_t wide[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), L'\0'};
        cchar_t cc;
        setcchar(&cc, wide, attrs, pair, nullptr);
        mvadd_wch(r, c, &cc);
      } else {
        mvaddch(r, c, lineDrawingFor(cell.ch) | attrs | COLOR_PAIR(pair));
      }
    }
  }
  const bool cursorVisible = s.cursorOnScreen() && s.cursorRow() < LINES && s.cursorColumn() < COLS;
  if (cursorVisible) move(s.cursorRow(), s.cursorColumn());
  if (static_cast<int>(cursorVisible) != cursorShown_) {
    curs_set(cursorVisible ? 1 : 0);
    cursorShown_ = cursorVisible ? 1 : 0;
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void Terminal::present(const TextScreen& s) {
  if (s.version() == shownVersion_) return;
  shownVersion_ = s.version();
  draw(s);
}

void Terminal::repaint(const TextScreen& s) {
  winsize ws{};
  if (::ioctl(inputFd(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  shownVersion_ = s.version();
  draw(s);
}

void Terminal::setTitle(const std::optional<std::string>& title) {
  (void)title;  // not shown yet
}

void Terminal::suspend() {
  disarmCrashRestore();
  curs_set(1);
  endwin();
  ::tcsetattr(inputFd(), TCSADRAIN, &before_);
}

void Terminal::resume(const TextScreen& s) {
  reset_prog_mode();
  refresh();
  cursorShown_ = -1;
  armCrashRestore(inputFd(), before_, resetSequence_);
  repaint(s);
}

}  // namespace sfx
