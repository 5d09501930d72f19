// The menu under the user's own colours: a light theme and a dark one. The
// PC's normal must look like the terminal's normal, so a label the bar has
// left is drawn exactly like one it never touched.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "menu_model.h"
#include "pty_session.h"

namespace sfx::e2e {
namespace {

struct Theme {
  const char* name;
  Rgb fg, bg;
};

void PrintTo(const Theme& t, std::ostream* out) { *out << t.name; }

std::string describe(Rgb c) {
  std::ostringstream out;
  out << '(' << c.r << ',' << c.g << ',' << c.b << ')';
  return out.str();
}

// How a cell looks, apart from its character.
struct Look {
  Rgb fg, bg;
  bool bold;
  bool operator==(const Look&) const = default;
};

Look lookOf(const Cell& c) { return {c.fgShown, c.bgShown, c.bold}; }

std::string describe(const Look& l) {
  return describe(l.fg) + " on " + describe(l.bg) + (l.bold ? " bold" : "");
}

class Themes : public testing::TestWithParam<Theme> {
 protected:
  SessionOptions options() const {
    SessionOptions o = menuOptions();
    o.defaultColours = std::pair{GetParam().fg, GetParam().bg};
    return o;
  }
};

TEST_P(Themes, LabelsTheBarLeftLookLikeUntouchedOnesAndTheBarIsTheThemeReversed) {
  const Theme& theme = GetParam();
  PtySession session(options());
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  const Look untouched = lookOf(session.screen().cell(kLastRow, kLabelCol + 1));
  EXPECT_EQ(untouched, (Look{theme.fg, theme.bg, false})) << describe(untouched);

  // Down over four labels and back up one: rows 5 to 8 left, 8 selected again after 9.
  for (int row : {6, 7, 8, 9, 8}) {
    session.send(row == 8 && model.highlighted == 9 ? kUp : kDown);
    model.select(row);
    ASSERT_TRUE(menuShown(session, model));
  }
  const Screen& s = session.screen();
  for (int row = kFirstRow; row <= kLastRow; ++row) {
    const Look want = row == model.highlighted ? Look{theme.bg, theme.fg, false} : untouched;
    for (int col = kLabelCol; col < kLabelCol + kLabelWidth; ++col) {
      const Look got = lookOf(s.cell(row, col));
      EXPECT_EQ(got, want) << "row " << row << " col " << col << ": " << describe(got) << ", expected "
                           << describe(want);
      if (got != want) break;  // one line per row is enough
    }
  }
  // The box around them is in the theme's colours too.
  EXPECT_EQ(lookOf(s.cell(kBoxTop, kBoxLeft)), untouched);
  session.send("q");
  EXPECT_EQ(session.waitExit(kPatience), 0);
}

INSTANTIATE_TEST_SUITE_P(Palette, Themes,
                         testing::Values(Theme{"Light", {0, 0, 0}, {255, 255, 255}},
                                         Theme{"Dark", {204, 204, 204}, {30, 30, 30}}),
                         [](const testing::TestParamInfo<Theme>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace sfx::e2e
