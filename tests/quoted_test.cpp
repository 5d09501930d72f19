// What a message shows of the user's text: one line, nothing a terminal
// would act on, the bytes still readable (as C writes them).
#include <gtest/gtest.h>

#include <string>

#include "services/pc/quoted.h"

namespace sfx {
namespace {

TEST(Quoted, EscapesWhatWouldBreakTheLineOrTheTerminal) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain.wav", "'plain.wav'"},
      {"", "''"},
      {"a\nb", "'a\\nb'"},
      {"\a\b\f\r\t\v", "'\\a\\b\\f\\r\\t\\v'"},
      {"\x1b[31mred", "'\\033[31mred'"},
      {std::string("nul\0here", 8), "'nul\\000here'"},
      {"del\x7f", "'del\\177'"},
      {"back\\slash", "'back\\\\slash'"},
      {"it's", "'it\\'s'"},
      // UTF-8 stays; what is not UTF-8 shows byte by byte.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8a", "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8a'"},
      {"caf\xe9", "'caf\\351'"},
      {"\xff\xfe", "'\\377\\376'"},
      {"\xc3", "'\\303'"},                      // cut short at the end
      {"\xe2\x82", "'\\342\\202'"},             // cut short
      {"\xc0\xaf", "'\\300\\257'"},             // overlong
      {"\xed\xa0\x80", "'\\355\\240\\200'"},    // a surrogate
      {"\xf4\x90\x80\x80", "'\\364\\220\\200\\200'"},  // past U+10FFFF
      {"\x80x", "'\\200x'"},                    // a stray continuation byte
      // C1 controls in UTF-8: CSI (U+009B) acts like ESC [ on many terminals.
      {"\xc2\x9b" "2J", "'\\302\\2332J'"},
      {"\xc2\x85", "'\\302\\205'"},
      {"\xc2\xa0", "'\xc2\xa0'"},  // no-break space: printable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(quoted(c.text), c.shown);
  }
}

TEST(Quoted, NeverHoldsAControlByte) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; b += 3) {
      const std::string text{static_cast<char>(a), static_cast<char>(b), '\xc2'};
      for (const char ch : escaped(text)) {
        const auto byte = static_cast<unsigned char>(ch);
        ASSERT_FALSE(byte < 0x20 || byte == 0x7f) << a << " " << b;
      }
    }
}

}  // namespace
}  // namespace sfx
