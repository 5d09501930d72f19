// With no audio output the window title says so while the menu runs, on the
// types that have a title; the 80x25 screen stays exactly the menu, and the
// title the terminal had comes back at exit where the type can save it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "menu_model.h"
#include "pty_session.h"

namespace sfx::e2e {
namespace {

constexpr std::string_view kTitleStart = "speakerfx: no audio output (";

enum class Title {
  SavedAndRestored,  // xterm's title sequence, the old title on the terminal's stack
  SetAndCleared,     // terminfo's status line; nothing to save it on, so cleared at exit
  None,
};

struct TitleCase {
  const char* name;
  const char* term;
  const char* audioDriver;
  Title expect;
  std::string_view setSequence;  // how the title is sent
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class NoSoundTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(NoSoundTitle, TheTitleSaysSoAndTheScreenStaysTheMenu) {
  const TitleCase& c = GetParam();
  PtySession session(menuOptions({std::string("TERM=") + c.term, std::string("SDL_AUDIODRIVER=") + c.audioDriver}));
  MenuModel model;
  ASSERT_TRUE(menuShown(session, model));
  if (c.expect != Title::None) {
    ASSERT_TRUE(session.waitFor([](const Screen& s) { return s.title && s.title->starts_with(kTitleStart); }, kPatience))
        << "title: " << session.screen().title.value_or("(never set)");
    EXPECT_TRUE(session.screen().title->ends_with(")"));
  } else {
    session.pump(milliseconds(300));  // time enough for a title to come
  }
  EXPECT_TRUE(menuShown(session, model));
  session.send(kDown);
  model.select(6);
  EXPECT_TRUE(menuShown(session, model));
  session.send("q");
  ASSERT_EQ(session.waitExit(kPatience), 0);

  const std::string& bytes = session.transcript();
  const std::size_t set = bytes.find(std::string(c.setSequence) + std::string(kTitleStart));
  switch (c.expect) {
    case Title::SavedAndRestored: {
      ASSERT_NE(set, std::string::npos);
      const std::size_t save = bytes.rfind("\x1b[22;0t", set), restore = bytes.find("\x1b[23;0t", set);
      EXPECT_NE(save, std::string::npos) << "the old title was not saved first";
      EXPECT_NE(restore, std::string::npos) << "the old title was not given back";
      // Each save is matched by a restore (the alternate screen saves one of its own).
      const auto count = [&](std::string_view s) {
        std::size_t n = 0;
        for (std::size_t at = bytes.find(s); at != std::string::npos; at = bytes.find(s, at + 1)) ++n;
        return n;
      };
      EXPECT_EQ(count("\x1b[22;0"), count("\x1b[23;0"));
      break;
    }
    case Title::SetAndCleared:
      ASSERT_NE(set, std::string::npos);
      EXPECT_EQ(session.screen().title, "");
      break;
    case Title::None:
      EXPECT_FALSE(session.screen().title.has_value()) << *session.screen().title;
      EXPECT_EQ(bytes.find("\x1b]"), std::string::npos) << "an operating system command was sent";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoSoundTitle,
    testing::Values(TitleCase{"Xterm", "xterm-256color", "nonexistent", Title::SavedAndRestored, "\x1b]2;"},
                    TitleCase{"Tmux", "tmux", "nonexistent", Title::SetAndCleared, "\x1b]0;"},
                    TitleCase{"ScreenHasNoTitle", "screen", "nonexistent", Title::None, ""},
                    TitleCase{"XtermWithSound", "xterm-256color", "dummy", Title::None, ""}),
    [](const testing::TestParamInfo<TitleCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace sfx::e2e
