#pragma once
// What a terminal shows, as libvterm models it: a grid of cells with their
// colours, the cursor, and the terminal properties a program switched.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace sfx::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Cell {
  std::u32string chars;  // empty for a blank cell
  bool fgDefault = true, bgDefault = true;
  int fgIndex = -1, bgIndex = -1;  // palette index 0..255 when not default, -1 otherwise
  bool reverse = false;
  bool bold = false;
  Rgb fgShown, bgShown;  // the colours a person sees: in the terminal's palette, reverse applied

  bool blank() const { return chars.empty() || chars == U" "; }
};

// One picture of the terminal, taken after the bytes read so far.
class Screen {
 public:
  Screen(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  const Cell& cell(int row, int col) const { return cells_.at(static_cast<std::size_t>(row * cols_ + col)); }
  Cell& cell(int row, int col) { return cells_.at(static_cast<std::size_t>(row * cols_ + col)); }

  int cursorRow = 0, cursorCol = 0;
  bool cursorVisible = true;
  bool altScreen = false;
  std::optional<std::string> title;  // the window title last set, if any

 private:
  int rows_, cols_;
  std::vector<Cell> cells_;
};

// UTF-8 text of one row (blank cells as spaces, full width) or of columns [from, to).
std::string rowText(const Screen& screen, int row);
std::string rowText(const Screen& screen, int row, int fromCol, int toCol);
std::string toUtf8(std::u32string_view text);

// Whether the cell shows the terminal's own colours, untouched: how text in the
// start-up attribute is drawn.
bool showsDefaultColours(const Cell& cell);

// The PC text attribute (low nibble foreground, high nibble background) a cell
// shows, or nothing when it shows the terminal's default colours. Reverse video
// swaps foreground and background; a default colour under reverse counts as the
// usual light grey (foreground) or black (background); bold lifts a dark
// foreground to its bright twin.
std::optional<std::uint8_t> pcAttribute(const Cell& cell);

// libvterm fed with a program's output. Answers to terminal queries (device
// attributes, cursor position) go to the reply sink.
class VtermScreen {
 public:
  using ReplySink = std::function<void(std::string_view)>;

  VtermScreen(int rows, int cols, ReplySink reply);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  void resize(int rows, int cols);
  // The terminal's own foreground and background (its theme).
  void setDefaultColours(Rgb fg, Rgb bg);
  // The current picture; rebuilt only after new bytes.
  const Screen& screen() const;

 private:
  friend struct VtermCallbacks;
  void rebuild() const;

  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* vts_ = nullptr;
  ReplySink reply_;
  bool cursorVisible_ = true;
  bool altScreen_ = false;
  std::optional<std::string> title_;
  mutable bool stale_ = true;
  mutable Screen screen_;
};

}  // namespace sfx::test
