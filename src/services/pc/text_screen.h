#pragma once
// The 80x25 text screen: code page 437 characters with attribute bytes,
// one cursor and the current attribute.
#include <array>
#include <cstdint>
#include <string_view>

namespace sfx {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// An attribute byte; `startup` marks the attribute found at start, which a
// terminal shows in its own default colours rather than the PC's.
struct Attribute {
  std::uint8_t value = 0x07;
  bool startup = false;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Cell {
  std::uint8_t ch = ' ';
  Attribute attr;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class TextScreen {
 public:
  explicit TextScreen(std::uint8_t startupAttr = 0x07);

  void clear();                         // blanks in the current attribute, cursor home
  void setAttribute(std::uint8_t attr); // later writes and clears use it
  void write(std::string_view text);    // at the cursor, in the current attribute
  void putKeepingAttribute(std::uint8_t ch);  // at the cursor, keeps the cell's attribute
  void setCursor(int column, int row);  // any position; off-screen hides the cursor

  const Cell& at(int column, int row) const { return cells_[row][column]; }
  int cursorColumn() const { return cursorColumn_; }
  int cursorRow() const { return cursorRow_; }
  bool cursorOnScreen() const;
  Attribute currentAttribute() const { return current_; }
  // Counts every change, so a presenter can tell whether to redraw.
  std::uint64_t version() const { return version_; }

 private:
  void advanceCursor();

  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells_{};
  Attribute current_;
  int cursorColumn_ = 0;
  int cursorRow_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace sfx
