/*
 * Turns the bytes a terminal sends for keys into PC key codes: one byte for a character, or a zero
 * and a scan code for an extended key. feed runs each byte through a state machine kept in
 * members, so a sequence split between two calls still decodes. ESC leads from Ground to Escape
 * and on to a CSI or SS3 sequence, whose parameters collect in params_ until a final byte picks
 * the key. A lone ESC looks like the start of a sequence, so the caller has to call expire to
 * settle it when nothing follows.
 */
#include "services/keys/key_decoder.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "services/pc/cp437.h"
#include "services/pc/key_codes.h"

namespace sfx {
namespace {

constexpr std::uint8_t kEsc = kEscCode;

// The order matters: a Key's value is its row in kScanCodes, and sequence() counts F1 to F5 up
// from zero.
enum class Key : std::uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
};

// Scan codes by column: plain, Shift, Ctrl, Alt.
constexpr std::array<std::array<std::uint8_t, 4>, 22> kScanCodes = {{
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},  {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110}, {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152},   // Up
    {80, 80, 145, 160},   // Down
    {75, 75, 115, 155},   // Left
    {77, 77, 116, 157},   // Right
    {71, 71, 119, 151},   // Home
    {79, 79, 117, 159},   // End
    {73, 73, 132, 153},   // PgUp
    {81, 81, 118, 161},   // PgDn
    {82, 82, 146, 162},   // Ins
    {83, 83, 147, 163},   // Del
}};

// Modifier bits as xterm counts them (its parameter is 1 + these).
constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;
constexpr unsigned kMeta = 8;

// The PC's keyboard handler looks at Alt first, then Ctrl, then Shift.
int columnFor(unsigned modifiers) {
  // One column wins, so Ctrl+Alt+F1 gives Alt's 104 and not Ctrl's 94. Meta counts as Alt.
  if (modifiers & (kAlt | kMeta)) return 3;
  if (modifiers & kCtrl) return 2;
  if (modifiers & kShift) return 1;
  return 0;
}

// A parameter of 5 is 1 + kCtrl and gives 4; an empty field (0) and 1 both mean no modifiers.
unsigned modifiersFromParameter(int m) { return m > 1 ? static_cast<unsigned>(m - 1) : 0; }

void emitScan(std::uint8_t scan, std::vector<std::uint8_t>& codes) {
  codes.push_back(0);
  codes.push_back(scan);
}

void emitKey(Key key, unsigned modifiers, std::vector<std::uint8_t>& codes) {
  emitScan(kScanCodes[static_cast<std::size_t>(key)][columnFor(modifiers)], codes);
}

// The PC's Alt codes for keys sent after an ESC prefix; nullopt drops the key.
struct AltResult {
  // Whether a zero byte goes out before the code; Alt+Space is the one plain character.
  bool extended;
  std::uint8_t code;
};
std::optional<AltResult> altCode(std::uint8_t byte) {
  constexpr std::string_view kTopRow = "qwertyuiop";
  constexpr std::string_view kHomeRow = "asdfghjkl";
  constexpr std::string_view kBottomRow = "zxcvbnm";
  // Alt with a letter has one code whether Shift is held or not.
  std::uint8_t lower = (byte >= 'A' && byte <= 'Z') ? static_cast<std::uint8_t>(byte + 32) : byte;
  // Scan codes run on along a keyboard row, so the first key's code plus the position is enough:
  // 's' is at 1 in the home row, which gives 31.
  for (auto [row, first] : {std::pair{kTopRow, 16}, std::pair{kHomeRow, 30}, std::pair{kBottomRow, 44}}) {
    if (auto at = row.find(static_cast<char>(lower)); at != std::string_view::npos) {
      return AltResult{true, static_cast<std::uint8_t>(first + at)};
    }
  }
  // '1' to '9' give 120 to 128; '0' follows on with 129, as it does on the keyboard.
  if (byte >= '1' && byte <= '9') return AltResult{true, static_cast<std::uint8_t>(120 + byte - '1')};
  switch (byte) {
    case '0': return AltResult{true, 129};
    case '-': return AltResult{true, 130};
    case '=': return AltResult{true, 131};
    case '[': return AltResult{true, 26};
    case ']': return AltResult{true, 27};
    case ';': return AltResult{true, 39};
    case '\'': return AltResult{true, 40};
    case '`': return AltResult{true, 41};
    case '\\': return AltResult{true, 43};
    case ',': return AltResult{true, 51};
    case '.': return AltResult{true, 52};
    case '/': return AltResult{true, 53};
    case 0x7F:
    case 0x08: return AltResult{true, 14};
    case '\r': return AltResult{true, 28};
    case '\t': return AltResult{true, 165};
    case ' ': return AltResult{false, ' '};
    default: return std::nullopt;
  }
}

// Up to two numeric parameters, empty ones 0; nullopt for anything else
// (private markers, sub-parameters, intermediates, three or more fields).
struct Parameters {
  // Counts fields, not digits: ";5" has two, the first of them 0.
  int count = 0;
  std::array<int, 2> values{};
};
std::optional<Parameters> parseParameters(std::span<const std::uint8_t> bytes) {
  Parameters p;
  // No bytes means no field at all, which the callers tell apart from a field that is 0.
  if (bytes.empty()) return p;
  p.count = 1;
  for (std::uint8_t byte : bytes) {
    if (byte == ';') {
      if (p.count == 2) return std::nullopt;
      ++p.count;
    } else if (byte >= '0' && byte <= '9') {
      int& value = p.values[p.count - 1];
      // The cap keeps a long run of digits from overflowing the int; 9999 is no key's number.
      value = std::min(value * 10 + (byte - '0'), 9999);
    } else {
      return std::nullopt;
    }
  }
  return p;
}

// Final letters shared by CSI and SS3: cursor keys, Home/End, F1..F4.
std::optional<Key> letterKey(std::uint8_t final) {
  switch (final) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    case 'P': return Key::F1;
    case 'Q': return Key::F2;
    case 'R': return Key::F3;
    case 'S': return Key::F4;
    default: return std::nullopt;
  }
}

// rxvt's lower-case arrows (Shift with CSI, Ctrl with SS3).
std::optional<Key> lowerArrowKey(std::uint8_t final) {
  switch (final) {
    case 'a': return Key::Up;
    case 'b': return Key::Down;
    case 'c': return Key::Right;
    case 'd': return Key::Left;
    default: return std::nullopt;
  }
}

// CSI n ~ keys. 25..34 are what the Linux console and rxvt send for Shift+F3..F10.
struct NumberedKey {
  Key key;
  // What the number alone implies; finishCsi adds those from the final byte and the second field.
  unsigned modifiers;
};
std::optional<NumberedKey> numberedKey(int n) {
  // The numbering has gaps (16, 22, 27 and 30, for example), which must yield nothing and not a
  // neighbouring key.
  switch (n) {
    case 1: case 7: return NumberedKey{Key::Home, 0};
    case 2: return NumberedKey{Key::Ins, 0};
    case 3: return NumberedKey{Key::Del, 0};
    case 4: case 8: return NumberedKey{Key::End, 0};
    case 5: return NumberedKey{Key::PgUp, 0};
    case 6: return NumberedKey{Key::PgDn, 0};
    case 11: return NumberedKey{Key::F1, 0};
    case 12: return NumberedKey{Key::F2, 0};
    case 13: return NumberedKey{Key::F3, 0};
    case 14: return NumberedKey{Key::F4, 0};
    case 15: return NumberedKey{Key::F5, 0};
    case 17: return NumberedKey{Key::F6, 0};
    case 18: return NumberedKey{Key::F7, 0};
    case 19: return NumberedKey{Key::F8, 0};
    case 20: return NumberedKey{Key::F9, 0};
    case 21: return NumberedKey{Key::F10, 0};
    case 23: return NumberedKey{Key::F11, 0};
    case 24: return NumberedKey{Key::F12, 0};
    case 25: return NumberedKey{Key::F3, kShift};
    case 26: return NumberedKey{Key::F4, kShift};
    case 28: return NumberedKey{Key::F5, kShift};
    case 29: return NumberedKey{Key::F6, kShift};
    case 31: return NumberedKey{Key::F7, kShift};
    case 32: return NumberedKey{Key::F8, kShift};
    case 33: return NumberedKey{Key::F9, kShift};
    case 34: return NumberedKey{Key::F10, kShift};
    default: return std::nullopt;
  }
}

bool isCsiParameterOrIntermediate(std::uint8_t byte) {
  // '$' lies in the range of intermediates, but rxvt ends its Shift forms with it, so it counts as
  // a final: ESC [ 2 $ is Shift+Ins.
  return byte >= 0x20 && byte <= 0x3F && byte != '$';
}
bool isCsiFinal(std::uint8_t byte) { return byte == '$' || (byte >= 0x40 && byte <= 0x7E); }
bool isSs3Parameter(std::uint8_t byte) { return (byte >= '0' && byte <= '9') || byte == ';'; }

}  // namespace

// Appends to codes and leaves what is already there.
void KeyDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& codes) {
  for (std::uint8_t byte : bytes) step(byte, codes);
}

// Settles what a pause leaves open. A prefix that is also a key of its own becomes that key; a
// sequence that already has parameters, or a half-read character or mouse report, is dropped
// without a code. Either way decoding goes on from Ground.
void KeyDecoder::expire(std::vector<std::uint8_t>& codes) {
  if (state_ == State::Escape) {
    codes.push_back(kEsc);
  } else if (state_ == State::Csi && paramLength_ == 0) {
    emitScan(26, codes);  // Alt+[
  } else if (state_ == State::Ss3 && paramLength_ == 0) {
    emitScan(24, codes);  // Alt+O
  }
  reset();
}

// params_ keeps its old bytes, since paramLength_ alone says how many count. Parameters must
// therefore be parsed before this is called.
void KeyDecoder::reset() {
  state_ = State::Ground;
  paramLength_ = 0;
  mouseBytesLeft_ = 0;
  utf8BytesLeft_ = 0;
  utf8Alt_ = false;
}

void KeyDecoder::step(std::uint8_t byte, std::vector<std::uint8_t>& codes) {
  switch (state_) {
    case State::Ground: ground(byte, codes); break;
    case State::Escape: escape(byte, codes); break;
    case State::Utf8: utf8(byte, codes); break;
    // These states share one handler because an ESC inside any of them starts a new sequence.
    case State::Csi:
    case State::LinuxFnKey:
    case State::Ss3:
    case State::Skip:
    case State::MouseBytes: sequence(byte, codes); break;
  }
}

void KeyDecoder::ground(std::uint8_t byte, std::vector<std::uint8_t>& codes) {
  if (byte == kEsc) {
    state_ = State::Escape;
  } else if (byte == 0x00) {
    // Passed on as it is, a zero would read as the first half of an extended code.
    emitScan(3, codes);  // Ctrl+2
  } else if (byte == 0x7F || byte == 0x08) {
    // Terminals differ in which of the two bytes Backspace sends; both become 8.
    codes.push_back(8);
  } else if (byte < 0x80) {
    codes.push_back(byte);
  } else {
    startUtf8(byte, false);
  }
}

void KeyDecoder::escape(std::uint8_t byte, std::vector<std::uint8_t>& codes) {
  // Alt+[ and Alt+O send these same two bytes, so no code can go out yet: the next byte or expire
  // decides.
  if (byte == '[' || byte == 'O') {
    state_ = byte == '[' ? State::Csi : State::Ss3;
    paramLength_ = 0;
    return;
  }
  if (byte == kEsc) {
    // The state stays Escape, as the second ESC may begin a sequence: ESC ESC [ A gives Esc, then
    // Up.
    codes.push_back(kEsc);  // the first Esc was a key of its own
    return;
  }
  // Has to come before startUtf8, which sets a state that a later reset would wipe out.
  reset();
  if (byte >= 0x80) {
    startUtf8(byte, true);
    return;
  }
  if (auto alt = altCode(byte)) {
    if (alt->extended) codes.push_back(0);
    codes.push_back(alt->code);
  }
}

void KeyDecoder::sequence(std::uint8_t byte, std::vector<std::uint8_t>& codes) {
  if (byte == kEsc) {  // the sequence was cut short; a new one begins
    reset();
    state_ = State::Escape;
    return;
  }
  switch (state_) {
    case State::MouseBytes:
      // Mouse reports add 32 to each value, so a byte below 0x20 cannot belong to one and ends it
      // early.
      if (byte < 0x20 || --mouseBytesLeft_ == 0) reset();
      return;
    case State::LinuxFnKey:
      reset();
      // Relies on F1 to F5 being the first Key values: ESC [ [ C is F3.
      if (byte >= 'A' && byte <= 'E') emitKey(static_cast<Key>(byte - 'A'), 0, codes);
      return;
    case State::Skip: {
      // An overlong sequence is swallowed up to and including its final byte, by the rules of the
      // kind it began as; otherwise its tail would come out as typed characters.
      bool continues = sequenceKind_ == State::Csi ? isCsiParameterOrIntermediate(byte)
                                                   : isSs3Parameter(byte);
      if (!continues) reset();
      return;
    }
    case State::Csi:
    case State::Ss3: {
      bool csi = state_ == State::Csi;
      if (csi ? isCsiParameterOrIntermediate(byte) : isSs3Parameter(byte)) {
        // The buffer is full: the sequence can no longer name a key. Its kind is noted first,
        // because state_ is about to become Skip.
        if (paramLength_ == params_.size()) {
          sequenceKind_ = state_;
          state_ = State::Skip;
        } else {
          params_[paramLength_++] = byte;
        }
      } else if (csi ? isCsiFinal(byte) : (byte >= 0x20 && byte <= 0x7E)) {
        csi ? finishCsi(byte, codes) : finishSs3(byte, codes);
      } else {
        reset();  // a byte no sequence has: the whole thing is garbage
      }
      return;
    }
    default:
      return;
  }
}

void KeyDecoder::finishCsi(std::uint8_t final, std::vector<std::uint8_t>& codes) {
  const bool bare = paramLength_ == 0;
  // Parsed before reset clears paramLength_. Resetting ahead of the decoding lets each return
  // below leave the decoder in Ground, apart from the two branches that set a state of their own.
  auto params = parseParameters(std::span(params_).first(paramLength_));
  reset();
  // The Linux console sends ESC [ [ and one more letter for F1 to F5, so this '[' ends nothing
  // yet.
  if (bare && final == '[') {
    state_ = State::LinuxFnKey;
    return;
  }
  if (bare && final == 'M') {  // X10 mouse report: three raw bytes follow
    state_ = State::MouseBytes;
    mouseBytesLeft_ = 3;
    return;
  }
  // An SGR mouse report such as ESC [ < 0 ; 1 ; 1 M stops here, as '<' does not parse.
  if (!params) return;
  const int count = params->count;
  const int first = params->values[0];
  const int second = params->values[1];

  // ESC [ 1 ; 5 A has 5 as its second field, so the modifiers are Ctrl and Up gives 141. Requiring
  // a first field of at most 1 keeps a cursor position report like ESC [ 12 ; 40 R from passing
  // for F3.
  if (auto key = letterKey(final)) {
    // CSI X, or CSI 1 ; m X
    if (count == 0) emitKey(*key, 0, codes);
    else if (count == 2 && first <= 1) emitKey(*key, modifiersFromParameter(second), codes);
    return;
  }
  if (auto key = lowerArrowKey(final)) {
    if (count == 0) emitKey(*key, kShift, codes);
    return;
  }
  // Terminals send this for Shift+Tab.
  if (final == 'Z') {
    if (count == 0) emitScan(15, codes);
    return;
  }
  // rxvt puts modifiers into the final byte: ESC [ 11 ^ is Ctrl+F1, code 94.
  unsigned finalModifiers = 0;
  switch (final) {
    case '~': break;
    case '$': finalModifiers = kShift; break;
    case '^': finalModifiers = kCtrl; break;
    case '@': finalModifiers = kCtrl | kShift; break;
    default: return;  // focus reports, SGR mouse, anything else
  }
  // A second field is xterm's way to give modifiers and goes with '~' only; with no field there is
  // no key number.
  if (count == 0 || (count == 2 && final != '~')) return;
  if (auto key = numberedKey(first)) {
    // Modifiers from all sources add up and columnFor then chooses: ESC [ 25 ^ is F3 with Shift
    // and Ctrl, which gives Ctrl's 96. ESC [ 3 ; 5 ~ is Ctrl+Del, 147.
    unsigned modifiers = key->modifiers | finalModifiers;
    if (count == 2) modifiers |= modifiersFromParameter(second);
    emitKey(key->key, modifiers, codes);
  }
}

void KeyDecoder::finishSs3(std::uint8_t final, std::vector<std::uint8_t>& codes) {
  auto params = parseParameters(std::span(params_).first(paramLength_));
  reset();
  if (!params) return;
  if (auto key = letterKey(final)) {
    // ESC O X, ESC O m X, or ESC O 1 ; m X
    switch (params->count) {
      case 0: emitKey(*key, 0, codes); break;
      // A lone field is the modifier here, not a key number as in CSI: ESC O 5 P is Ctrl+F1.
      case 1: emitKey(*key, modifiersFromParameter(params->values[0]), codes); break;
      default:
        if (params->values[0] <= 1) emitKey(*key, modifiersFromParameter(params->values[1]), codes);
        break;
    }
    return;
  }
  // Only the letter keys above take fields; the arrows and keypad below must come bare.
  if (params->count != 0) return;
  if (auto key = lowerArrowKey(final)) {
    emitKey(*key, kCtrl, codes);
    return;
  }
  // The keypad in application mode.
  constexpr std::string_view kKeypad = "*+,-./0123456789";
  // The 16 finals 'j' to 'y' line up with the 16 characters of kKeypad: 'p' is at 6, which is '0'.
  // The range check keeps the index inside the string.
  if (final >= 'j' && final <= 'y') {
    codes.push_back(static_cast<std::uint8_t>(kKeypad[final - 'j']));
  } else if (final == 'M') {
    codes.push_back('\r');
  } else if (final == 'I') {
    codes.push_back('\t');
  } else if (final == 'X') {
    codes.push_back('=');
  }
}

// Sets up the bytes still to come and the range the next one must lie in; only the first
// continuation byte ever needs a narrower range. A byte that is no lead leaves state_ untouched,
// so callers must already be in Ground.
void KeyDecoder::startUtf8(std::uint8_t lead, bool alt) {
  utf8Low_ = 0x80;
  utf8High_ = 0xBF;
  // C0 and C1 are left out because they could begin only overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    utf8BytesLeft_ = 1;
    utf8Value_ = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    utf8BytesLeft_ = 2;
    utf8Value_ = lead & 0x0F;
    if (lead == 0xE0) utf8Low_ = 0xA0;   // no overlong forms
    if (lead == 0xED) utf8High_ = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    utf8BytesLeft_ = 3;
    utf8Value_ = lead & 0x07;
    if (lead == 0xF0) utf8Low_ = 0x90;
    if (lead == 0xF4) utf8High_ = 0x8F;  // nothing above U+10FFFF
  } else {
    return;  // not a lead byte: dropped
  }
  state_ = State::Utf8;
  utf8Alt_ = alt;
}

void KeyDecoder::utf8(std::uint8_t byte, std::vector<std::uint8_t>& codes) {
  // Running the byte through ground keeps a key that follows a broken character: C3 and then 'a'
  // yields 'a', and an ESC still opens a sequence.
  if (byte < utf8Low_ || byte > utf8High_) {
    reset();  // the character broke off; this byte is read afresh
    ground(byte, codes);
    return;
  }
  // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9, an e with acute
  // accent, which code page 437 has at 0x82.
  utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
  // The narrower range held for the first continuation byte only.
  utf8Low_ = 0x80;
  utf8High_ = 0xBF;
  if (--utf8BytesLeft_ > 0) return;
  // Copied out because reset clears utf8Alt_.
  const bool alt = utf8Alt_;
  const char32_t ch = utf8Value_;
  reset();
  // Alt with such a character has no code, but all its bytes had to be read so that none is taken
  // for a key.
  if (alt) return;
  // Only the code page's upper half: its symbols for 1..31 would pass as control keys.
  if (auto code = unicodeToCp437(ch); code && *code >= 0x80) codes.push_back(*code);
}

}  // namespace sfx
