// With no audio output the window title says so while the menu runs, on the
// types that have a title; the 80x25 screen stays exactly the menu, and the
// title the terminal had comes back at exit where the type can save it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "menu_model.h"
#include "process_env.h"
#include "pty_session.h"
#include "read_file.h"
#include "run_process.h"
#include "temp_dir.h"

namespace sfx::e2e {
namespace {

constexpr std::string_view kTitleStart = "speakerfx: no audio output (";

enum class Title {
  SavedAndRestored,  // xterm's title sequence, the old title on the terminal's stack (xterm, tmux)
  SetAndCleared,     // terminfo's status line; nothing to save it on, so cleared at exit
  None,
};

struct TitleCase {
  const char* name;
  const char* term;
  std::string extraEnv;  // KEY=VALUE, or empty
  const char* audioDriver;
  Title expect;
  std::string_view setSequence;  // how the title is sent
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class NoSoundTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(NoSoundTitle, TheTitleSaysSoAndTheScreenStaysTheMenu) {
  const TitleCase& c = GetParam();
  std::vector<std::string> env = {std::string("TERM=") + c.term, std::string("SDL_AUDIODRIVER=") + c.audioDriver};
  if (!c.extraEnv.empty()) env.push_back(c.extraEnv);
  PtySession session(menuOptions(env));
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
    testing::Values(TitleCase{"Xterm", "xterm-256color", {}, "nonexistent", Title::SavedAndRestored, "\x1b]2;"},
                    TitleCase{"Tmux", "tmux", {}, "nonexistent", Title::SavedAndRestored, "\x1b]2;"},
                    // tmux gives its panes a screen type too, and says so in TMUX.
                    TitleCase{"ScreenTypeInTmux", "screen", "TMUX=/tmp/tmux-0/default,1,0", "nonexistent",
                              Title::SavedAndRestored, "\x1b]2;"},
                    TitleCase{"StatusLineWithoutStack", "rxvt-unicode", {}, "nonexistent", Title::SetAndCleared,
                              "\x1b]2;"},
                    TitleCase{"ScreenHasNoTitle", "screen", {}, "nonexistent", Title::None, ""},
                    TitleCase{"XtermWithSound", "xterm-256color", {}, "dummy", Title::None, ""}),
    [](const testing::TestParamInfo<TitleCase>& row) { return std::string(row.param.name); });

// In a real tmux, which keeps a title stack for each pane: the pane's title
// says there is no sound while the program runs, and is the one it had before
// once the program has ended, under tmux's own type and the screen type.
class TitleInTmux : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed (scripts/install-deps test)";
    std::ofstream(dir_ / "tmux.conf") << "set -g default-terminal " << GetParam() << "\n";
  }
  void TearDown() override {
    if (::access("/usr/bin/tmux", X_OK) == 0) tmux({"kill-server"});
  }
  // A tmux command against this test's own server; what it printed, if it succeeded.
  std::optional<std::string> tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-S", (dir_ / "socket").string(), "-f", (dir_ / "tmux.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = runProcess({argv, environmentWith({"TMUX", "SDL_AUDIODRIVER=nonexistent", "LC_ALL=C.UTF-8"}),
                                        {}, false, milliseconds(5000), {}});
    if (r.status != 0) return std::nullopt;
    return r.out;
  }
  std::string paneTitle() const {
    std::string t = tmux({"display-message", "-p", "-t", "menu", "#{pane_title}"}).value_or("(no answer)");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // Polls until pred holds of the pane's title, or the patience runs out.
  bool titleBecomes(const std::function<bool(const std::string&)>& pred) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(paneTitle())) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  TempDir dir_{"speakerfx-tmux"};
};

TEST_P(TitleInTmux, TheOldTitleComesBackAtExit) {
  const std::string status = (dir_ / "status").string();
  // The pane's shell names it, runs the program, notes how it ended and stays.
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", "menu", "-x", "80", "-y", "25", "/bin/sh", "-c",
                    "printf '\\033]2;%s\\007' 'the shell before'; \"$0\"; echo $? >\"$1\"; exec sleep 600",
                    SPEAKERFX_BIN, status}));
  EXPECT_TRUE(titleBecomes([](const std::string& t) { return t.starts_with(kTitleStart); })) << paneTitle();
  ASSERT_TRUE(tmux({"send-keys", "-t", "menu", "q"}));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (readFile(status).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(readFile(status), "0\n") << "the program did not end with q";
  EXPECT_TRUE(titleBecomes([](const std::string& t) { return t == "the shell before"; })) << paneTitle();
}

INSTANTIATE_TEST_SUITE_P(Types, TitleInTmux, testing::Values("tmux-256color", "screen"),
                         [](const testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param).starts_with("tmux") ? std::string("TmuxType")
                                                                              : std::string("ScreenType");
                         });

}  // namespace
}  // namespace sfx::e2e
