/*
 * Feeds a program's output to libvterm and turns the result into a plain Screen that tests can
 * examine. feed(), resize(), setDefaultColours() and the property callback only mark the picture
 * stale; the next screen() call rebuilds it from libvterm's cells. Cursor visibility, alternate
 * screen and title arrive through the callback and are kept until that rebuild. The free functions
 * work on the finished Screen or Cell alone, giving its text as UTF-8 or its colours as a PC
 * attribute.
 */
#include "vterm_screen.h"

#include <vterm.h>

#include <array>
#include <utility>

namespace sfx::test {

namespace {

// The terminal's colour order (red is 1, blue is 4) to the PC's (blue is 1, red is 4).
constexpr std::array<int, 8> kTerminalToPc = {0, 4, 2, 6, 1, 5, 3, 7};

// Bit 3, the bright bit, means the same in both orders, so only the low three bits go through the
// table: 9 (bright red) becomes 4 | 8 = 12.
int pcColour(int terminalIndex) { return kTerminalToPc[terminalIndex & 7] | (terminalIndex & 8); }

// Lead byte first, then six bits in each following byte: U+2588 comes out as E2 96 88.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A direct RGB colour gives not default and index -1, which pcAttribute() then turns down.
void readColour(const VTermColor& colour, bool isDefault, bool& defaultOut, int& indexOut) {
  defaultOut = isDefault;
  indexOut = !isDefault && VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1;
}

// Takes the colour by value because libvterm converts it in place; the caller's copy keeps its
// index and default flag.
Rgb shownColour(const VTermScreen* screen, VTermColor colour) {
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

}  // namespace

std::string toUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

// The right half of a wide character has no chars of its own, so it adds a space here and the text
// keeps one entry per column.
std::string rowText(const Screen& screen, int row, int fromCol, int toCol) {
  std::string out;
  for (int col = fromCol; col < toCol; ++col) {
    const Cell& cell = screen.cell(row, col);
    out += cell.chars.empty() ? std::string(" ") : toUtf8(cell.chars);
  }
  return out;
}

std::string rowText(const Screen& screen, int row) { return rowText(screen, row, 0, screen.cols()); }

bool showsDefaultColours(const Cell& cell) { return cell.fgDefault && cell.bgDefault && !cell.reverse; }

// Bold red (index 1) on the default background goes 1 to 4 to 12 over 0 and gives 0x0C; under
// reverse, 0xC0.
std::optional<std::uint8_t> pcAttribute(const Cell& cell) {
  if (showsDefaultColours(cell)) return std::nullopt;
  // 7 and 0 are the same colour in both orders, so they can pass through pcColour() like any
  // index.
  int fg = cell.fgDefault ? 7 : cell.fgIndex;
  int bg = cell.bgDefault ? 0 : cell.bgIndex;
  // Must come before pcColour(), which looks at four bits only and would turn index 16 into black.
  if (fg < 0 || fg > 15 || bg < 0 || bg > 15) return std::nullopt;  // not a PC colour
  fg = pcColour(fg);
  bg = pcColour(bg);
  // Before the swap, because bold belongs to the foreground colour; under reverse the brightened
  // colour ends up in the background nibble.
  if (cell.bold && fg < 8) fg += 8;
  if (cell.reverse) std::swap(fg, bg);
  return static_cast<std::uint8_t>(bg << 4 | fg);
}

// Stands outside the unnamed namespace so that it is the struct VtermScreen names as its friend.
struct VtermCallbacks {
  static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto& self = *static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self.cursorVisible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self.altScreen_ = value->boolean != 0;
    if (prop == VTERM_PROP_TITLE) self.title_ = value->string != nullptr ? value->string : "";
    // Set for properties not kept here as well, which costs at most one more rebuild.
    self.stale_ = true;
    return 1;
  }
  // Runs inside vterm_input_write(), so the reply sink is called before feed() returns. With no
  // sink the answer is dropped.
  static void output(const char* bytes, std::size_t length, void* user) {
    auto& self = *static_cast<VtermScreen*>(user);
    if (self.reply_) self.reply_(std::string_view(bytes, length));
  }
};

namespace {
// The entries go by position and must follow the order of libvterm's struct. libvterm keeps the
// pointer, so the table has to outlive every screen.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                         // damage
    nullptr,                         // moverect
    nullptr,                         // movecursor
    &VtermCallbacks::setTermProp,    // settermprop
    nullptr,                         // bell
    nullptr,                         // resize
    nullptr,                         // sb_pushline
    nullptr,                         // sb_popline
};
}  // namespace

// libvterm holds this as its user pointer, so the object must stay where it is. The callbacks are
// in place before the reset, so that properties set by the reset arrive too.
VtermScreen::VtermScreen(int rows, int cols, ReplySink reply)
    : vt_(vterm_new(rows, cols), vterm_free), reply_(std::move(reply)), screen_(rows, cols) {
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), &VtermCallbacks::output, this);
  vts_ = vterm_obtain_screen(vt_.get());
  vterm_screen_set_callbacks(vts_, &kScreenCallbacks, this);
  // libvterm has no alternate buffer until asked for one, and a program's switch to it would not
  // be reported.
  vterm_screen_enable_altscreen(vts_, 1);
  vterm_screen_reset(vts_, 1);
}

VtermScreen::~VtermScreen() = default;

// An escape sequence may be split between two calls, since libvterm keeps its parser's state.
void VtermScreen::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  vterm_input_write(vt_.get(), bytes.data(), bytes.size());
  stale_ = true;
}

void VtermScreen::resize(int rows, int cols) {
  vterm_set_size(vt_.get(), rows, cols);
  screen_ = Screen(rows, cols);
  stale_ = true;
}

void VtermScreen::setDefaultColours(Rgb fg, Rgb bg) {
  VTermColor f{}, b{};
  vterm_color_rgb(&f, static_cast<std::uint8_t>(fg.r), static_cast<std::uint8_t>(fg.g), static_cast<std::uint8_t>(fg.b));
  vterm_color_rgb(&b, static_cast<std::uint8_t>(bg.r), static_cast<std::uint8_t>(bg.g), static_cast<std::uint8_t>(bg.b));
  vterm_state_set_default_colors(vterm_obtain_state(vt_.get()), &f, &b);
  stale_ = true;
}

// The reference is to the one stored picture, which a later rebuild overwrites: copy it to compare
// before and after.
const Screen& VtermScreen::screen() const {
  if (stale_) rebuild();
  return screen_;
}

void VtermScreen::rebuild() const {
  vterm_screen_flush_damage(vts_);
  int rows = 0, cols = 0;
  vterm_get_size(vt_.get(), &rows, &cols);
  if (rows != screen_.rows() || cols != screen_.cols()) screen_ = Screen(rows, cols);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      VTermScreenCell raw{};
      vterm_screen_get_cell(vts_, VTermPos{row, col}, &raw);
      Cell& cell = screen_.cell(row, col);
      // Cells are reused from the last picture, and the loop below appends.
      cell.chars.clear();
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
        if (raw.chars[i] == static_cast<std::uint32_t>(-1)) break;  // right half of a wide character
        cell.chars += static_cast<char32_t>(raw.chars[i]);
      }
      readColour(raw.fg, VTERM_COLOR_IS_DEFAULT_FG(&raw.fg), cell.fgDefault, cell.fgIndex);
      readColour(raw.bg, VTERM_COLOR_IS_DEFAULT_BG(&raw.bg), cell.bgDefault, cell.bgIndex);
      cell.reverse = raw.attrs.reverse != 0;
      cell.bold = raw.attrs.bold != 0;
      cell.fgShown = shownColour(vts_, raw.fg);
      cell.bgShown = shownColour(vts_, raw.bg);
      // Only the shown colours are swapped; the indices stay as the program set them, and
      // pcAttribute() does its own swap.
      if (cell.reverse) std::swap(cell.fgShown, cell.bgShown);
    }
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &cursor);
  screen_.cursorRow = cursor.row;
  screen_.cursorCol = cursor.col;
  screen_.cursorVisible = cursorVisible_;
  screen_.altScreen = altScreen_;
  screen_.title = title_;
  stale_ = false;
}

}  // namespace sfx::test
