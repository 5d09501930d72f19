// The window title comes partly from outside (an audio library's reason): no
// byte of it may reach the terminal as a command.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "services/terminal/internal/window_title.h"

namespace sfx {
namespace {

struct TitleCase {
  const char* name;
  std::string in;
  bool utf8;
  std::string out;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class PrintableTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(PrintableTitle, KeepsTheTextAndDropsWhatCouldBeACommand) {
  EXPECT_EQ(printableTitle(GetParam().in, GetParam().utf8), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTitle,
    testing::Values(
        TitleCase{"PlainText", "speakerfx: no audio output (ALSA: Couldn't open)", true,
                  "speakerfx: no audio output (ALSA: Couldn't open)"},
        // BEL or ESC \ would end the title, and ESC [ ... start a sequence of its own.
        TitleCase{"BelAndEscape", "a\ab\x1b]2;x\x1b\\c\x1b[2J", true, "ab]2;x\\c[2J"},
        TitleCase{"NewlineTabDel", "a\nb\tc\x7f" "d", true, "abcd"},
        TitleCase{"C1InUtf8", "a\xc2\x9d" "b\xc2\x9c" "c", true, "abc"},  // OSC and ST as UTF-8
        TitleCase{"Utf8Kept", "caf\xc3\xa9 \xc2\xa0\xe2\x94\x80", true, "caf\xc3\xa9 \xc2\xa0\xe2\x94\x80"},
        TitleCase{"AsciiOnlyWithoutUtf8", "caf\xc3\xa9\x9b" "1", false, "caf1"}),  // 0x9b is CSI to an 8-bit terminal
    [](const testing::TestParamInfo<TitleCase>& row) { return std::string(row.param.name); });

// The old title comes back at exit only where the terminal keeps a stack of
// them; elsewhere a pushed title would never be popped.
struct StackCase {
  const char* name;
  TerminalKind terminal;
  bool keeps;
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class TitleStack : public testing::TestWithParam<StackCase> {};

TEST_P(TitleStack, IsUsedWhereTheTerminalKeepsOne) {
  EXPECT_EQ(keepsTitleStack(GetParam().terminal), GetParam().keeps);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TitleStack,
    testing::Values(StackCase{"Xterm", {"xterm-256color"}, true},
                    StackCase{"SaysXtermTitles", {"foot", true}, true},
                    StackCase{"Tmux", {"tmux-256color"}, true},
                    StackCase{"ScreenTypeInTmux", {"screen-256color", false, true}, true},
                    StackCase{"GnuScreen", {"screen", false, false, true}, false},
                    StackCase{"GnuScreenInsideTmux", {"screen", false, true, true}, false},
                    StackCase{"ScreenTypeAlone", {"screen"}, false},
                    StackCase{"Linux", {"linux"}, false}),
    [](const testing::TestParamInfo<StackCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace sfx
