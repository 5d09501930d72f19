// Takes a picture of a text program's screen: runs it in an 80x25 pseudo-terminal,
// waits for a screen, and draws the cells with a PC-style console font into a PNG.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "png_file.h"
#include "psf_font.h"
#include "pty_screen.h"

namespace shot {
namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

struct Options {
  std::string program, font, out, waitFor, quitKeys = "q";
  int scale = 1;
};

// VGA text mode shows 8-pixel glyphs in 9-pixel cells; line-drawing
// characters repeat their last column so lines join.
bool ninthColumnRepeats(char32_t ch) { return ch >= U'\u2500' && ch <= U'\u259F'; }

Image draw(const PtyScreen& screen, const PsfFont& font, int scale) {
  const int cellW = font.width() == 8 ? 9 : font.width();
  const int cellH = font.height();
  Image image;
  image.width = screen.cols() * cellW * scale;
  image.height = screen.rows() * cellH * scale;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int row = 0; row < screen.rows(); ++row) {
    for (int col = 0; col < screen.cols(); ++col) {
      const ScreenCell cell = screen.cell(row, col);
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

std::u32string fromUtf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char lead = static_cast<unsigned char>(s[i++]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t ch = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    while (extra-- > 0 && i < s.size()) ch = ch << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    out += ch;
  }
  return out;
}

bool screenShows(const PtyScreen& screen, const std::u32string& text) {
  for (int row = 0; row < screen.rows(); ++row)
    if (screen.rowText(row).find(text) != std::u32string::npos) return true;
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
  // A plain xterm-like terminal in UTF-8, and no sound device to look for.
  PtyScreen screen({o.program}, {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "SDL_AUDIODRIVER=dummy"}, kRows, kCols);
  const std::u32string wanted = fromUtf8(o.waitFor);
  using std::chrono::milliseconds;
  if (!screen.waitUntil([&](const PtyScreen& s) { return screenShows(s, wanted); }, milliseconds(400),
                        milliseconds(15000))) {
    std::fprintf(stderr, "make_screenshot: '%s' never appeared on the screen\n", o.waitFor.c_str());
    return 1;
  }
  // A character the font lacks would show as '?': better no picture than a wrong one.
  for (int row = 0; row < screen.rows(); ++row)
    for (int col = 0; col < screen.cols(); ++col)
      if (const char32_t ch = screen.cell(row, col).ch; !font.has(ch)) {
        std::fprintf(stderr, "make_screenshot: the font has no U+%04X (row %d, column %d)\n",
                     static_cast<unsigned>(ch), row, col);
        return 1;
      }
  writePng(o.out, draw(screen, font, o.scale));
  screen.send(o.quitKeys);
  const int status = screen.finish(milliseconds(5000));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "make_screenshot: the program did not end cleanly (status %d)\n", status);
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
