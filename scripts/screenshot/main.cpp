// Takes a picture of a text program's screen: runs it in an 80x25 pseudo-terminal
// through the tests' harness (tests/support), waits for a screen, and draws the cells with a
// PC-style console font into a PNG.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "png_file.h"
#include "psf_font.h"
#include "pty_session.h"

namespace shot {
namespace {

using sfx::test::Cell;
using sfx::test::PtySession;
using sfx::test::Screen;
using std::chrono::milliseconds;

constexpr int kRows = 25;
constexpr int kCols = 80;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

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

// Bold lifts a dark colour to its bright twin; the default colour stays as it is.
Rgb resolve(bool isDefault, int index, Rgb fallback, bool bold) {
  if (isDefault) return fallback;
  // Anything past the 16 text colours has no place in a VGA picture.
  if (index < 0 || index > 15) throw std::runtime_error("a cell uses colour " + std::to_string(index) +
                                                        ", not one of the 16 text colours");
  return kPalette[index + (bold && index < 8 ? 8 : 0)];
}

// One cell as it would be seen: its character and resolved colours.
struct SeenCell {
  char32_t ch = U' ';
  Rgb fg, bg;
};

SeenCell seen(const Cell& cell) {
  SeenCell out;
  if (!cell.chars.empty()) out.ch = cell.chars.front();
  out.fg = resolve(cell.fgDefault, cell.fgIndex, kDefaultFg, cell.bold);
  out.bg = resolve(cell.bgDefault, cell.bgIndex, kDefaultBg, false);
  if (cell.reverse) std::swap(out.fg, out.bg);
  return out;
}

struct Options {
  std::string program, font, out, waitFor, quitKeys = "q";
  int scale = 1;
};

// VGA text mode shows 8-pixel glyphs in 9-pixel cells; line-drawing
// characters repeat their last column so lines join.
bool ninthColumnRepeats(char32_t ch) { return ch >= U'\u2500' && ch <= U'\u259F'; }

Image draw(const Screen& screen, const PsfFont& font, int scale) {
  const int cellW = font.width() == 8 ? 9 : font.width();
  const int cellH = font.height();
  Image image;
  image.width = screen.cols() * cellW * scale;
  image.height = screen.rows() * cellH * scale;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int row = 0; row < screen.rows(); ++row) {
    for (int col = 0; col < screen.cols(); ++col) {
      const SeenCell cell = seen(screen.cell(row, col));
      for (int y = 0; y < cellH; ++y) {
        for (int x = 0; x < cellW; ++x) {
          bool on = false;
          if (x < font.width()) on = font.pixel(cell.ch, x, y);
          else if (ninthColumnRepeats(cell.ch)) on = font.pixel(cell.ch, font.width() - 1, y);
          const Rgb c = on ? cell.fg : cell.bg;
          for (int sy = 0; sy < scale; ++sy) {
            for (int sx = 0; sx < scale; ++sx) {
              const std::size_t px = static_cast<std::size_t>((row * cellH + y) * scale + sy) * image.width +
                                     (col * cellW + x) * scale + sx;
              image.rgb[px * 3] = c.r;
              image.rgb[px * 3 + 1] = c.g;
              image.rgb[px * 3 + 2] = c.b;
            }
          }
        }
      }
    }
  }
  return image;
}

bool screenShows(const Screen& screen, const std::string& text) {
  for (int row = 0; row < screen.rows(); ++row)
    if (sfx::test::rowText(screen, row).find(text) != std::string::npos) return true;
  return false;
}

// Reads output until the text is on the screen and nothing more has come for
// `quiet`, so the picture is of a finished screen; false if `limit` passes first.
bool waitForSettled(PtySession& session, const std::string& text, milliseconds quiet, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!session.waitFor([&](const Screen& s) { return screenShows(s, text); }, limit)) return false;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t before = session.transcript().size();
    session.pump(quiet);
    if (session.transcript().size() == before && screenShows(session.screen(), text)) return true;
  }
  return false;
}

int usage() {
  std::fputs("usage: make_screenshot --program PATH --font FILE.psf[.gz] --out FILE.png --wait-for TEXT\n"
             "                       [--quit-keys BYTES] [--scale N]\n",
             stderr);
  return 2;
}

int run(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--program") o.program = value;
    else if (flag == "--font") o.font = value;
    else if (flag == "--out") o.out = value;
    else if (flag == "--wait-for") o.waitFor = value;
    else if (flag == "--quit-keys") o.quitKeys = value;
    else if (flag == "--scale") o.scale = std::stoi(value);
    else return usage();
  }
  if (argc % 2 == 0 || o.program.empty() || o.font.empty() || o.out.empty() || o.waitFor.empty() || o.scale < 1)
    return usage();

  const PsfFont font = PsfFont::load(o.font);
  // The harness gives the program an xterm-like UTF-8 terminal and no sound device to look for.
  sfx::test::SessionOptions options;
  options.argv = {o.program};
  options.rows = kRows;
  options.cols = kCols;
  PtySession session(std::move(options));
  if (!waitForSettled(session, o.waitFor, milliseconds(400), milliseconds(15000))) {
    std::fprintf(stderr, "make_screenshot: '%s' never appeared on the screen\n", o.waitFor.c_str());
    return 1;
  }
  const Screen& screen = session.screen();
  // A character the font lacks would show as '?': better no picture than a wrong one.
  for (int row = 0; row < screen.rows(); ++row)
    for (int col = 0; col < screen.cols(); ++col)
      if (const char32_t ch = seen(screen.cell(row, col)).ch; !font.has(ch)) {
        std::fprintf(stderr, "make_screenshot: the font has no U+%04X (row %d, column %d)\n",
                     static_cast<unsigned>(ch), row, col);
        return 1;
      }
  writePng(o.out, draw(screen, font, o.scale));
  session.send(o.quitKeys);
  const std::optional<int> status = session.waitExit(milliseconds(5000));
  if (!status) {
    std::fputs("make_screenshot: the program did not end after the quit keys\n", stderr);
    return 1;
  }
  if (*status != 0) {
    std::fprintf(stderr, "make_screenshot: the program did not end cleanly (status %d)\n", *status);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace shot

int main(int argc, char** argv) {
  try {
    return shot::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_screenshot: %s\n", e.what());
    return 1;
  }
}
