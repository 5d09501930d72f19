/*
 * Runs a program on a pseudo-terminal and keeps its screen in libvterm. The constructor forks the
 * child and sets up the emulator; pump moves output from the master side into it, and waitUntil
 * and finish drive pump in a loop. Bytes to the program, whether typed through send or answered by
 * the emulator, go out through writeBack. cell and rowText read the state that the last pump left.
 */
#include "pty_screen.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern "C" {
#include <vterm.h>
}

namespace shot {

namespace {

// The PC's 16 text colours in the terminal's colour order (1 is red, 4 is blue).
constexpr Rgb kPalette[16] = {
    {0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0xFF, 0x55, 0x55}, {0x55, 0xFF, 0x55}, {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};
// The terminal's own colours, as on a PC: light grey on black.
constexpr Rgb kDefaultFg = kPalette[7];
constexpr Rgb kDefaultBg = kPalette[0];

Rgb resolve(VTermScreen* screen, VTermColor colour, Rgb fallback, bool bold) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return fallback;
  // Bold raises only the dark half: index 1 becomes 9, while 9 stays 9.
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16)
    return kPalette[colour.indexed.idx + (bold && colour.indexed.idx < 8 ? 8 : 0)];
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

// Answers the terminal's replies (cursor reports and the like) back to the program.
void writeBack(const char* bytes, size_t len, void* user) {
  const int fd = *static_cast<int*>(user);
  // A write may take only part of the bytes, so the rest is sent again until none is left or a
  // write fails.
  while (len > 0) {
    const ssize_t n = ::write(fd, bytes, len);
    if (n <= 0) return;
    bytes += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

PtyScreen::PtyScreen(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows,
                     int cols)
    : rows_(rows), cols_(cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  child_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (child_ < 0) throw std::runtime_error("forkpty failed");
  if (child_ == 0) {
    // putenv keeps the pointer itself, which is enough here because the strings live in the child
    // until exec replaces it.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  // libvterm holds on to the address of master_, so the object must not move while the emulator
  // lives; the header deletes copying.
  vterm_output_set_callback(vt_, &writeBack, &master_);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

PtyScreen::~PtyScreen() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

bool PtyScreen::pump(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  // Zero means that nothing came in time. Once the program's side is closed, poll reports it and
  // the read fails or gives nothing, which also counts as no output.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  vterm_input_write(vt_, buffer, static_cast<size_t>(n));
  return true;
}

bool PtyScreen::waitUntil(const std::function<bool(const PtyScreen&)>& ready, std::chrono::milliseconds quiet,
                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The condition is tested only after a silent spell, so a half-drawn screen is not accepted.
    // Output that never pauses for `quiet` runs into the limit, even if the text is already there.
    if (pump(quiet)) continue;
    if (ready(*this)) return true;
  }
  return false;
}

std::u32string PtyScreen::rowText(int row) const {
  std::u32string text;
  for (int col = 0; col < cols_; ++col) text += cell(row, col).ch;
  return text;
}

ScreenCell PtyScreen::cell(int row, int col) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
  ScreenCell out;
  // A cell that was never written holds 0 and reads as a space, so each column gives one character
  // in rowText.
  out.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  out.fg = resolve(screen_, c.fg, kDefaultFg, c.attrs.bold);
  out.bg = resolve(screen_, c.bg, kDefaultBg, false);
  // Swapping after resolving lets a bold text colour keep its bright form when it becomes the
  // background.
  if (c.attrs.reverse) std::swap(out.fg, out.bg);
  return out;
}

void PtyScreen::send(const std::string& bytes) { writeBack(bytes.data(), bytes.size(), &master_); }

int PtyScreen::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pump(std::chrono::milliseconds(20));  // keep the pty drained so the program can write its last bytes
    // WNOHANG returns at once while the program still runs, so the loop can go on draining.
    const pid_t done = ::waitpid(child_, &status, WNOHANG);
    if (done == child_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, &status, 0);
      break;
    }
  }
  // The child has been reaped and its pid may be given to another process, so the destructor must
  // not signal it.
  child_ = -1;
  return status;
}

}  // namespace shot
