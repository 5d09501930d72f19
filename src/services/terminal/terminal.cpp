#include "services/terminal/terminal.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <langinfo.h>

#include "services/pc/cp437.h"
#include "services/pc/program_end.h"
#include "services/terminal/internal/crash_restore.h"
#include "services/terminal/internal/window_title.h"

namespace sfx {

namespace {

// PC colour order (blue is 1, red is 4) to the terminal's (red is 1, blue is 4).
constexpr int kPcToTerminal[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The PC's normal text attribute, and its reverse.
constexpr std::uint8_t kNormal = 0x07, kReverse = 0x70;

// XTWINOPS: push the window title on the terminal's stack, and pop it.
constexpr std::string_view kSaveTitle = "\x1b[22;0t", kRestoreTitle = "\x1b[23;0t";

// A string capability of the current terminal type; empty where it has none.
std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

// Padding ("$<5>") is for tputs; these bytes are written as they are.
std::string withoutPadding(std::string s) {
  for (std::size_t at = s.find("$<"); at != std::string::npos; at = s.find("$<", at)) {
    const std::size_t end = s.find('>', at);
    if (end == std::string::npos) break;
    s.erase(at, end - at + 1);
  }
  return s;
}

// What the terminal needs to be usable again: leave the alternate screen, show
// the cursor, plain attributes. Kept for the crash handler, which cannot ask terminfo.
std::string resetSequence() {
  std::string s;
  for (const char* cap : {"sgr0", "cnorm", "rmcup"}) s += withoutPadding(capability(cap));
  return s;
}

// Refuses, before anything is sent, a type terminfo does not know or one that
// cannot place the cursor: the screen would come out as one garbled line.
void checkTerminalType(const std::string& type, int fd) {
  int status = 0;
  if (setupterm(type.c_str(), fd, &status) != OK)
    throw TerminalUnusable{type, "unknown terminal type '" + type + "' (set TERM)"};
  const bool addressable = !capability("cup").empty();
  del_curterm(cur_term);
  if (!addressable) throw TerminalUnusable{type, "terminal '" + type + "' cannot place the cursor (set TERM)"};
}

bool environmentHas(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// How this type shows a window title, if it has one.
Terminal::TitleSequences titleSequencesFor(const std::string& type) {
  if (keepsTitleStack({type, tigetflag("XT") > 0, environmentHas("TMUX"), environmentHas("STY")}))
    return {"\x1b]2;", "\a", true, {}};
  const std::string toStatus = capability("tsl"), fromStatus = capability("fsl");
  if (toStatus.empty() || fromStatus.empty()) return {};
  const char* start = tiparm(toStatus.c_str(), 0);
  return {withoutPadding(start != nullptr ? start : toStatus), withoutPadding(fromStatus), false,
          withoutPadding(capability("dsl"))};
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
  const char* name = std::getenv("TERM");
  const std::string type = name != nullptr ? name : "";
  checkTerminalType(type, fileno(tty_.get()));
  // Wide characters need the user's locale; without UTF-8 the box falls back to line drawing.
  std::setlocale(LC_ALL, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The window's real size, from the terminal itself: not LINES/COLUMNS left
  // behind by a shell, nor the terminal description's nominal size.
  use_tioctl(TRUE);
  screen_ = newterm(nullptr, tty_.get(), tty_.get());
  if (screen_ == nullptr) throw TerminalUnusable{type, "unknown terminal type '" + type + "' (set TERM)"};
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
  // Without a way to hide it the cursor stays, parked off the labels.
  canHideCursor_ = curs_set(0) != ERR;
  cursorShown_ = 0;
  titleSequences_ = titleSequencesFor(type);
  resetSequence_ = resetSequence();
  armCrashRestoreNow();
}

Terminal::~Terminal() {
  disarmCrashRestore();
  if (screen_ != nullptr) {
    set_term(screen_);
    takeBackTitle();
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
      const std::uint8_t attr = cell.attr.value;
      // The PC's normal and its reverse are the user's own colours, so light
      // and dark themes both look like themselves; the rest are PC colours.
      if (cell.attr.startup || attr == kNormal) {
        // pair 0 as it is: the terminal's default colours
      } else if (attr == kReverse) {
        attrs |= A_REVERSE;
      } else if (has_colors()) {
        pair = pairFor(attr);
        if ((attr & 0x08) && COLORS < 16) attrs |= A_BOLD;
      } else if (attr & 0x70) {
        attrs |= A_REVERSE;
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
  if (cursorVisible) {
    move(s.cursorRow(), s.cursorColumn());
  } else if (!canHideCursor_) {
    const auto [row, col] = parkingCell(s);
    move(row, col);
  }
  if (static_cast<int>(cursorVisible) != cursorShown_) {
    curs_set(cursorVisible ? 1 : 0);
    cursorShown_ = cursorVisible ? 1 : 0;
  }
  wnoutrefresh(stdscr);
  doupdate();
}

// The last blank cell of what is shown, from the bottom right: where a cursor
// that cannot be hidden covers nothing.
std::pair<int, int> Terminal::parkingCell(const TextScreen& s) const {
  const int rows = std::min(LINES, kScreenRows), cols = std::min(COLS, kScreenColumns);
  for (int r = rows - 1; r >= 0; --r)
    for (int c = cols - 1; c >= 0; --c)
      if (s.at(c, r).ch == ' ' || s.at(c, r).ch == 0) return {r, c};
  return {std::max(rows - 1, 0), std::max(cols - 1, 0)};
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
  if (title == title_) return;
  if (!title) {
    takeBackTitle();
    armCrashRestoreNow();
  }
  title_ = title;
  if (title_) showTitle();
}

void Terminal::showTitle() {
  if (titleSequences_.start.empty() || !title_) return;
  std::string bytes;
  if (titleSequences_.canSave && !titleShown_) bytes += kSaveTitle;
  bytes += titleSequences_.start + printableTitle(*title_, utf8_) + titleSequences_.end;
  writeTty(bytes);
  titleShown_ = true;
  armCrashRestoreNow();
}

// The terminal's title as it was, where it was saved; otherwise cleared where
// the type can, rather than left saying something about a program that has ended.
void Terminal::takeBackTitle() {
  if (!titleShown_) return;
  writeTty(titleSequences_.canSave ? std::string(kRestoreTitle) : titleSequences_.clearTitle);
  titleShown_ = false;
}

void Terminal::writeTty(std::string_view bytes) {
  const int fd = inputFd();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal gone is noticed by the keyboard
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Terminal::armCrashRestoreNow() {
  std::string reset = resetSequence_;
  if (titleShown_) reset.insert(0, titleSequences_.canSave ? std::string(kRestoreTitle) : titleSequences_.clearTitle);
  armCrashRestore(inputFd(), before_, reset);
}

void Terminal::suspend() {
  disarmCrashRestore();
  takeBackTitle();
  curs_set(1);
  endwin();
  ::tcsetattr(inputFd(), TCSADRAIN, &before_);
}

void Terminal::resume(const TextScreen& s) {
  reset_prog_mode();
  refresh();
  cursorShown_ = -1;
  armCrashRestoreNow();
  showTitle();
  repaint(s);
}

}  // namespace sfx
