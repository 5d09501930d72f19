#pragma once
// The menu screen the terminal program should show, cell by cell, and the
// checks the end-to-end suites make against it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"

namespace sfx::e2e {

// The suites are written against the shared test support throughout.
using namespace sfx::test;

inline constexpr milliseconds kPatience{10000};  // only ever waited out when something is wrong

inline constexpr std::array<std::u32string_view, 10> kLabels = {
    U" Fried Egg   ", U" Low noise   ", U" White Noise ", U" Chopper     ", U" Zombies     ",
    U" Whoopie     ", U" Phone       ", U" Crash       ", U" Jungle      ", U" Exit        "};
inline constexpr int kFirstRow = 5, kLastRow = 14, kLabelCol = 34, kLabelWidth = 13;
inline constexpr int kBoxLeft = 33, kBoxTop = 4, kBoxRight = 47, kBoxBottom = 15;
inline constexpr int kFriedEggRow = 5, kWhoopieRow = 10, kPhoneRow = 11, kCrashRow = 12;

inline constexpr std::string_view kUp = "\x1b[A", kDown = "\x1b[B";        // normal cursor keys
inline constexpr std::string_view kUpApp = "\x1bOA", kDownApp = "\x1bOB";  // application cursor keys
inline constexpr std::string_view kEnter = "\r", kEsc = "\x1b", kAltF10 = "\x1b[21;3~";

// What the menu should show: which label is highlighted, which were highlighted
// and left (those are redrawn in 0x07, which shows in the terminal's default
// colours like an untouched label), and whether the box is on the screen.
struct MenuModel {
  int highlighted = kFirstRow;
  std::set<int> left;
  bool box = true;

  void select(int row);
};

// The menu when standard output is not the terminal: the box bytes go there
// (or nowhere), so the screen shows the labels alone.
MenuModel labelsOnly();

struct ExpectedCell {
  char32_t ch = U' ';
  std::optional<std::uint8_t> attr;  // nothing: the terminal's default colours (the start-up attribute)
};

ExpectedCell expectedCell(const MenuModel& m, int row, int col);

std::string describeAttr(std::optional<std::uint8_t> attr);
std::string describeAttr(const Cell& cell);

// The visible cells (the window may be smaller than 80x25) against the model;
// the first few differences, described.
std::vector<std::string> differences(const Screen& s, const MenuModel& m);

bool showsMenu(const Screen& s, const MenuModel& m);

// Waits for the menu of the model; on failure says what differs and what the screen showed.
testing::AssertionResult menuShown(PtySession& session, const MenuModel& m, milliseconds timeout = kPatience);

// Keys for n moves down with the normal cursor keys.
std::string downs(int n);

// Only the test executables know where the program was built.
#ifdef SPEAKERFX_BIN
inline SessionOptions menuOptions(std::vector<std::string> env = {}) {
  SessionOptions options;
  options.argv = {SPEAKERFX_BIN};
  options.env = std::move(env);
  return options;
}
#endif

}  // namespace sfx::e2e
