/*
 * Feeds terminal input to a key decoder and compares the PC key codes that come out: one byte for
 * a character, or 0 and a second byte for an extended key. The decoder keeps unfinished input
 * between calls to feed(), and expire() settles what is held once the input goes quiet; both
 * append to the caller's vector. One table holds complete inputs, which are decoded alone, joined
 * together and cut at different places. A second holds inputs that stop midway and need expire().
 * The last tests cover the code page 437 conversion in both directions, through which typed
 * non-ASCII characters get their codes.
 */
#include "services/keys/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/pc/cp437.h"

namespace sfx {
namespace {

using namespace std::string_literals;
using Codes = std::vector<int>;

// A view, not a copy: the string must live until feed() returns. A temporary such as a substr()
// result does, as it lasts to the end of the full expression. The length comes from the string, so
// embedded zero bytes are kept.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// As integers the codes compare directly with the tables and print as numbers when a check fails.
Codes asInts(const std::vector<std::uint8_t>& codes) { return Codes(codes.begin(), codes.end()); }

// Also calls expire(), so anything still held at the end would add codes or be dropped, and the
// comparison would show it.
Codes decode(const std::string& input) {
  KeyDecoder decoder;
  std::vector<std::uint8_t> codes;
  decoder.feed(bytesOf(input), codes);
  decoder.expire(codes);
  return asInts(codes);
}

struct Case {
  const char* what;
  // A std::string rather than a C string, because Ctrl+Space is a single zero byte and needs the
  // length that the s suffix keeps.
  std::string input;
  // Empty means that the input is swallowed without a code. In sequences with a modifier
  // parameter, the number is 1 plus bits for Shift 1, Alt 2, Ctrl 4 and Meta 8. Ctrl+Alt+Up thus
  // carries 7, and as Alt comes before Ctrl it gives 0, 152, the same as Alt+Up with 3.
  Codes codes;
};

// Each input is complete: nothing may stay pending after it.
const std::vector<Case> kCases = {
    // Character keys
    {"letter", "a", {97}},
    {"capital", "Z", {90}},
    {"space and tilde", " ~", {32, 126}},
    {"Enter", "\r", {13}},
    {"Ctrl+J stays LF", "\n", {10}},
    {"Tab", "\t", {9}},
    {"Backspace as DEL", "\x7f", {8}},
    {"Backspace as BS", "\b", {8}},
    {"Ctrl+A", "\x01", {1}},
    {"Ctrl+Z", "\x1a", {26}},
    {"Ctrl+C", "\x03", {3}},
    {"Ctrl+Space", "\0"s, {0, 3}},

    // F1..F12, plain
    {"F1 SS3", "\033OP", {0, 59}},
    {"F2 SS3", "\033OQ", {0, 60}},
    {"F3 SS3", "\033OR", {0, 61}},
    {"F4 SS3", "\033OS", {0, 62}},
    {"F1 CSI", "\033[11~", {0, 59}},
    {"F4 CSI", "\033[14~", {0, 62}},
    {"F5", "\033[15~", {0, 63}},
    {"F6", "\033[17~", {0, 64}},
    {"F7", "\033[18~", {0, 65}},
    {"F8", "\033[19~", {0, 66}},
    {"F9", "\033[20~", {0, 67}},
    {"F10", "\033[21~", {0, 68}},
    {"F11", "\033[23~", {0, 133}},
    {"F12", "\033[24~", {0, 134}},
    // with modifiers
    {"Shift+F1", "\033[1;2P", {0, 84}},
    {"Ctrl+F1", "\033[1;5P", {0, 94}},
    {"Alt+F1", "\033[1;3P", {0, 104}},
    {"Ctrl+F1 SS3 1;m", "\033O1;5P", {0, 94}},
    {"Ctrl+F1 SS3 m", "\033O5P", {0, 94}},
    {"Shift+F4 SS3", "\033O2S", {0, 87}},
    {"Shift+F5", "\033[15;2~", {0, 88}},
    {"Ctrl+F6", "\033[17;5~", {0, 99}},
    {"Ctrl+F10", "\033[21;5~", {0, 103}},
    {"Alt+F10", "\033[21;3~", {0, 113}},
    {"Shift+F10", "\033[21;2~", {0, 93}},
    {"Shift+F11", "\033[23;2~", {0, 135}},
    {"Ctrl+F11", "\033[23;5~", {0, 137}},
    {"Alt+F11", "\033[23;3~", {0, 139}},
    {"Shift+F12", "\033[24;2~", {0, 136}},
    {"Ctrl+F12", "\033[24;5~", {0, 138}},
    {"Alt+F12", "\033[24;3~", {0, 140}},

    // Cursor keys in both modes
    {"Up normal", "\033[A", {0, 72}},
    {"Up application", "\033OA", {0, 72}},
    {"Down normal", "\033[B", {0, 80}},
    {"Down application", "\033OB", {0, 80}},
    {"Right normal", "\033[C", {0, 77}},
    {"Right application", "\033OC", {0, 77}},
    {"Left normal", "\033[D", {0, 75}},
    {"Left application", "\033OD", {0, 75}},
    {"Shift+Up", "\033[1;2A", {0, 72}},
    {"Ctrl+Up", "\033[1;5A", {0, 141}},
    {"Alt+Up", "\033[1;3A", {0, 152}},
    {"Ctrl+Up SS3", "\033O1;5A", {0, 141}},
    {"Ctrl+Down", "\033[1;5B", {0, 145}},
    {"Alt+Down", "\033[1;3B", {0, 160}},
    {"Shift+Left", "\033[1;2D", {0, 75}},
    {"Ctrl+Left", "\033[1;5D", {0, 115}},
    {"Alt+Left", "\033[1;3D", {0, 155}},
    {"Ctrl+Right", "\033[1;5C", {0, 116}},
    {"Alt+Right", "\033[1;3C", {0, 157}},
    // modifier combinations: Alt before Ctrl before Shift, Meta counts as Alt
    {"Ctrl+Alt+Up", "\033[1;7A", {0, 152}},
    {"Ctrl+Shift+Up", "\033[1;6A", {0, 141}},
    {"Alt+Shift+F1", "\033[1;4P", {0, 104}},
    {"Meta+Left", "\033[1;9D", {0, 155}},

    // Home/End, PgUp/PgDn, Ins/Del
    {"Home CSI H", "\033[H", {0, 71}},
    {"End CSI F", "\033[F", {0, 79}},
    {"Home SS3", "\033OH", {0, 71}},
    {"End SS3", "\033OF", {0, 79}},
    {"Home 1~", "\033[1~", {0, 71}},
    {"Home 7~", "\033[7~", {0, 71}},
    {"End 4~", "\033[4~", {0, 79}},
    {"End 8~", "\033[8~", {0, 79}},
    {"Shift+Home", "\033[1;2H", {0, 71}},
    {"Ctrl+Home", "\033[1;5H", {0, 119}},
    {"Ctrl+Home 1;5~", "\033[1;5~", {0, 119}},
    {"Alt+Home", "\033[1;3H", {0, 151}},
    {"Ctrl+End", "\033[1;5F", {0, 117}},
    {"Alt+End", "\033[1;3F", {0, 159}},
    {"PgUp", "\033[5~", {0, 73}},
    {"PgDn", "\033[6~", {0, 81}},
    {"Shift+PgUp", "\033[5;2~", {0, 73}},
    {"Ctrl+PgUp", "\033[5;5~", {0, 132}},
    {"Ctrl+PgDn", "\033[6;5~", {0, 118}},
    {"Alt+PgUp", "\033[5;3~", {0, 153}},
    {"Alt+PgDn", "\033[6;3~", {0, 161}},
    {"Ins", "\033[2~", {0, 82}},
    {"Del", "\033[3~", {0, 83}},
    {"Shift+Del", "\033[3;2~", {0, 83}},
    {"Ctrl+Ins", "\033[2;5~", {0, 146}},
    {"Ctrl+Del", "\033[3;5~", {0, 147}},
    {"Alt+Ins", "\033[2;3~", {0, 162}},
    {"Alt+Del", "\033[3;3~", {0, 163}},
    {"Shift+Tab", "\033[Z", {0, 15}},

    // Linux console and rxvt
    {"Linux F1", "\033[[A", {0, 59}},
    {"Linux F3", "\033[[C", {0, 61}},
    {"Linux F5", "\033[[E", {0, 63}},
    {"Linux Shift+F3", "\033[25~", {0, 86}},
    {"Linux Shift+F5", "\033[28~", {0, 88}},
    {"Linux Shift+F10", "\033[34~", {0, 93}},
    {"rxvt Ctrl+F1", "\033[11^", {0, 94}},
    {"rxvt Ctrl+Shift+F2", "\033[12@", {0, 95}},
    {"rxvt Shift+F11", "\033[23$", {0, 135}},
    {"rxvt Shift+Ins", "\033[2$", {0, 82}},
    {"rxvt Shift+Up", "\033[a", {0, 72}},
    {"rxvt Ctrl+Left", "\033Od", {0, 115}},

    // Keypad in application mode
    {"keypad Enter", "\033OM", {13}},
    {"keypad 0 and 9", "\033Op\033Oy", {'0', '9'}},
    {"keypad star and slash", "\033Oj\033Oo", {'*', '/'}},

    // Alt as an ESC prefix
    {"Alt+Q", "\033q", {0, 16}},
    {"Alt+P", "\033p", {0, 25}},
    {"Alt+A", "\033a", {0, 30}},
    {"Alt+L", "\033l", {0, 38}},
    {"Alt+Z", "\033z", {0, 44}},
    {"Alt+M", "\033m", {0, 50}},
    {"Alt+Shift+Q", "\033Q", {0, 16}},
    {"Alt+Shift+P is not SS3's P", "\033P", {0, 25}},
    {"Alt+1", "\0331", {0, 120}},
    {"Alt+9", "\0339", {0, 128}},
    {"Alt+0", "\0330", {0, 129}},
    {"Alt+minus", "\033-", {0, 130}},
    {"Alt+equals", "\033=", {0, 131}},
    {"Alt+Backspace", "\033\x7f", {0, 14}},
    {"Alt+Enter", "\033\r", {0, 28}},
    {"Alt+Space", "\033 ", {32}},
    {"Alt+shifted digit dropped", "\033!", {}},
    {"Alt+Ctrl+letter dropped", "\033\x01", {}},
    {"Alt+non-ASCII dropped", "\033\xc3\xa9", {}},
    {"Esc Esc then a sequence", "\033\033[A", {27, 0, 72}},

    // UTF-8 through code page 437
    {"e acute", "\xc3\xa9", {130}},
    {"box horizontal", "\xe2\x94\x80", {196}},
    {"shade", "\xe2\x96\x91", {176}},
    {"no-break space", "\xc2\xa0", {255}},
    {"sharp s", "\xc3\x9f", {225}},
    {"euro has no code", "\xe2\x82\xac", {}},
    {"emoji has no code", "\xf0\x9f\x98\x80", {}},
    {"smiley is not Ctrl+A", "\xe2\x98\xba", {}},
    {"mixed text", "a\xc3\xa9" "b", {97, 130, 98}},

    // Not understood: dropped whole
    {"unknown tilde number", "\033[99~", {}},
    {"unknown CSI final", "\033[1;5X", {}},
    {"focus in and out", "\033[I\033[O", {}},
    {"bracketed paste passes its content", "\033[200~hi\033[201~", {'h', 'i'}},
    {"SGR mouse", "\033[<0;10;5M\033[<0;10;5m", {}},
    {"X10 mouse", "\033[M !!x", {'x'}},
    {"X10 mouse with ESC-like bytes", "\033[M#[Ax", {'x'}},
    {"urxvt mouse", "\033[32;10;5M", {}},
    {"device attributes", "\033[?1;2c", {}},
    {"modifyOtherKeys", "\033[27;5;13~", {}},
    {"sub-parameters", "\033[1:5A", {}},
    {"intermediate byte", "\033[1 q", {}},
    {"unknown SS3", "\033OZ", {}},
    {"SS3 with parameters on a keypad key", "\033O5M", {}},
    {"Linux console unknown", "\033[[Z", {}},
    {"over-long parameters", "\033[" + std::string(100, '1') + "A" + "b", {'b'}},
    {"over-long SS3 parameters", "\033O" + std::string(40, ';') + "P" + "b", {'b'}},
    {"longest kept parameters", "\033[" + std::string(29, '0') + "1;5A", {0, 141}},
    {"one parameter byte too many", "\033[" + std::string(30, '0') + "1;5A", {}},
    {"huge parameter saturates", "\033[99999999999999999999~", {}},
    {"sequence cut by ESC", "\033[1;\033[A", {0, 72}},
    {"sequence cut by a control byte", "\033[1\x03x", {'x'}},
    {"stray continuation byte", "\x80x", {'x'}},
    {"invalid lead bytes", "\xc0\xc1\xf5\xffx", {'x'}},
    {"broken character", "\xc3x", {'x'}},
    {"overlong encoding", "\xe0\x80\x80x", {'x'}},
    {"surrogate", "\xed\xa0\x80x", {'x'}},
};

// Never calls expire(), so each row must finish by its own last byte. That includes the rows that
// are dropped: an over-long sequence is swallowed up to its final byte, and the 'b' after it still
// comes through. The rows also fix the length limit: 29 zeros and "1;5" make 32 parameter bytes
// and still decode, while one more zero drops the key.
TEST(KeyDecoder, DecodesEachCaseCompletely) {
  for (const Case& c : kCases) {
    KeyDecoder decoder;
    std::vector<std::uint8_t> codes;
    decoder.feed(bytesOf(c.input), codes);
    EXPECT_EQ(asInts(codes), c.codes) << c.what;
    EXPECT_FALSE(decoder.pending()) << c.what;
  }
}

// Terminal bytes may arrive in pieces of any size, so where a read happens to end must not change
// the codes.
TEST(KeyDecoder, SameCodesAtEverySplit) {
  std::string all;
  Codes expected;
  for (const Case& c : kCases) {
    // Joining works only because no row leaves anything pending. A row ending in a lone Esc would
    // merge with the start of the next one, so such inputs belong in the timeout table.
    all += c.input;
    expected.insert(expected.end(), c.codes.begin(), c.codes.end());
  }
  // Stops here on a mismatch, since the byte-by-byte check at the end relies on the same expected
  // list.
  ASSERT_EQ(decode(all), expected);

  for (const Case& c : kCases) {
    // Both ends are included, so an empty feed before or after the input must change nothing. F1
    // as Esc O P is tried at four places; cut after the first byte, the Esc must be held and not
    // reported as 27.
    for (std::size_t at = 0; at <= c.input.size(); ++at) {
      KeyDecoder decoder;
      std::vector<std::uint8_t> codes;
      decoder.feed(bytesOf(c.input.substr(0, at)), codes);
      decoder.feed(bytesOf(c.input.substr(at)), codes);
      EXPECT_EQ(asInts(codes), c.codes) << c.what << " split at " << at;
    }
  }

  KeyDecoder decoder;
  std::vector<std::uint8_t> codes;
  // A single decoder takes the whole joined input, so state left over from one key would spoil
  // those that follow.
  for (std::size_t i = 0; i < all.size(); ++i) decoder.feed(bytesOf(all.substr(i, 1)), codes);
  EXPECT_EQ(asInts(codes), expected) << "one byte at a time";
}

struct TimeoutCase {
  const char* what;
  std::string input;          // fed, then input goes quiet
  // Compared with the codes from feed() and expire() together. For Esc pressed twice it does not
  // matter which of the two calls reports the first 27.
  Codes afterExpire;          // codes that expire() adds
  std::string next;           // what the user types next
  // Only the codes that the next input adds. They show that nothing of the old sequence survives:
  // after Esc [ has expired, "A" is a letter and not the end of Up.
  Codes afterNext;
};

// Three beginnings are also complete keys, so silence turns them into codes: Esc into 27, Esc [
// into Alt+[ and Esc O into Alt+O. Longer beginnings can only be broken sequences and vanish
// without a code. In the partial character row the late third byte is then a stray continuation
// byte and gives nothing either.
const std::vector<TimeoutCase> kTimeoutCases = {
    {"lone Esc", "\033", {27}, "x", {'x'}},
    {"Esc pressed twice", "\033\033", {27, 27}, "", {}},
    {"Alt+[ ", "\033[", {0, 26}, "A", {'A'}},
    {"Alt+O", "\033O", {0, 24}, "A", {'A'}},
    {"unfinished CSI", "\033[1;", {}, "A", {'A'}},
    {"unfinished SS3", "\033O1;", {}, "P", {'P'}},
    {"unfinished Linux console key", "\033[[", {}, "A", {'A'}},
    {"unfinished mouse report", "\033[M ", {}, "!", {'!'}},
    {"over-long sequence", "\033[" + std::string(50, '2'), {}, "~", {'~'}},
    {"partial character", "\xe2\x94", {}, "\x80", {}},
    {"partial Alt+character", "\033\xe2\x94", {}, "a", {'a'}},
};

TEST(KeyDecoder, QuietInputResolvesWhatIsHeld) {
  for (const TimeoutCase& c : kTimeoutCases) {
    KeyDecoder decoder;
    std::vector<std::uint8_t> codes;
    decoder.feed(bytesOf(c.input), codes);
    // The caller needs this to know that something waits for expire(). It must hold for input that
    // will be dropped as well, such as a sequence already over the length limit.
    EXPECT_TRUE(decoder.pending()) << c.what;
    Codes before = asInts(codes);
    // Cleared so that the codes added by expire() can be told from those of feed() before the two
    // are joined.
    codes.clear();
    decoder.expire(codes);
    EXPECT_FALSE(decoder.pending()) << c.what;
    before.insert(before.end(), codes.begin(), codes.end());
    EXPECT_EQ(before, c.afterExpire) << c.what;
    codes.clear();
    decoder.feed(bytesOf(c.next), codes);
    EXPECT_EQ(asInts(codes), c.afterNext) << c.what << ", then " << c.next;
  }
}

TEST(KeyDecoder, EscFollowedInTimeIsAltNotEsc) {
  KeyDecoder decoder;
  std::vector<std::uint8_t> codes;
  decoder.feed(bytesOf("\033"), codes);
  // Nothing may be reported yet: once 27 has been handed out it could not be taken back when the x
  // arrives and makes it Alt+X.
  EXPECT_TRUE(codes.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.feed(bytesOf("x"), codes);
  EXPECT_EQ(asInts(codes), (Codes{0, 45}));
  EXPECT_FALSE(decoder.pending());
  // With nothing held this must do nothing, so a timer that fires late cannot add a stray Esc.
  decoder.expire(codes);
  EXPECT_EQ(asInts(codes), (Codes{0, 45})) << "nothing held, nothing added";
}

TEST(Cp437, KnownCharacters) {
  EXPECT_EQ(cp437ToUnicode(130), U'\u00E9');
  EXPECT_EQ(cp437ToUnicode(196), U'\u2500');
  EXPECT_EQ(cp437ToUnicode(201), U'\u2554');
  EXPECT_EQ(cp437ToUnicode(219), U'\u2588');
  EXPECT_EQ(cp437ToUnicode(255), U'\u00A0');
  // Codes below 32 map to the graphic characters of the code page, not to control characters. The
  // way back gives 1 for the smiley again, yet the decoder table expects no code for a typed
  // smiley, because 1 would read as Ctrl+A.
  EXPECT_EQ(cp437ToUnicode(1), U'\u263A');
  EXPECT_EQ(cp437ToUnicode(127), U'\u2302');
  EXPECT_EQ(cp437ToUnicode('A'), U'A');
  // Zero is shown as a space, and a space already has code 32, so this mapping cannot be reversed.
  EXPECT_EQ(cp437ToUnicode(0), U' ');
}

TEST(Cp437, EveryByteComesBack) {
  // Starts at 1 because 0 shares its character with 32. For the rest a successful return trip also
  // proves that no two bytes share a character.
  for (int byte = 1; byte < 256; ++byte) {
    auto back = unicodeToCp437(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
    ASSERT_TRUE(back.has_value()) << byte;
    EXPECT_EQ(*back, byte);
  }
}

TEST(Cp437, OtherCharacters) {
  // Several characters may lead to one code: the decoder table expects 225 for the sharp s as
  // well. Only the direction from byte to character and back is exact.
  EXPECT_EQ(unicodeToCp437(U'\u03B2'), std::uint8_t{225});  // beta typed for sharp s
  EXPECT_EQ(unicodeToCp437(U'\u03BC'), std::uint8_t{230});
  // No value, rather than a substitute such as a question mark. The decoder table likewise expects
  // no code for a typed euro sign.
  EXPECT_EQ(unicodeToCp437(U'\u20AC'), std::nullopt);
  EXPECT_EQ(unicodeToCp437(U'\u4E00'), std::nullopt);
  EXPECT_EQ(unicodeToCp437(U'\U0001F600'), std::nullopt);
}

}  // namespace
}  // namespace sfx
