#pragma once
// Turns the bytes a terminal sends for keys into the codes a PC keyboard gives.
//
// A character key gives its code; a key without one gives 0 and then its scan
// code. Choices where terminals and the PC do not line up:
// - LF stays 10 (Ctrl+J, as on the PC); terminals send CR for Enter once the
//   tty no longer turns CR into LF. NUL (Ctrl+Space, Ctrl+@) gives 0, 3 (Ctrl+2).
// - Several modifiers pick one column with the PC's own priority: Alt (or Meta)
//   over Ctrl over Shift, so Ctrl+Alt+F1 is Alt+F1.
// - Alt arrives as an ESC prefix: ESC + letter (either case) or digit gives the
//   Alt scan code; ESC + unshifted US punctuation, Backspace, Enter or Tab gives
//   the PC's Alt code for that key; ESC + space gives 32; any other ESC + key is
//   dropped. ESC ESC gives 27 for the first and starts over with the second.
// - Non-ASCII characters go through code page 437 to 128..255, or give nothing.
// - Sequences not understood (mouse, focus and paste reports included) are
//   dropped whole. ESC inside a sequence abandons it and starts a new one; any
//   other byte that cannot belong to it is dropped along with it.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sfx {

constexpr int kLoneEscTimeoutMs = 25;

class KeyDecoder {
 public:
  // Appends the codes of every key completed by these bytes.
  void feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& codes);
  // True while bytes of an unfinished sequence (e.g. a lone ESC) are held back.
  bool pending() const { return state_ != State::Ground; }
  // Input has been quiet for kLoneEscTimeoutMs: a held lone ESC becomes 27, an
  // ESC that only began a sequence (ESC [, ESC O) is Alt+[ or Alt+O, anything
  // else unfinished is dropped.
  void expire(std::vector<std::uint8_t>& codes);

  // The longest parameter string of a sequence that is kept; longer ones are dropped.
  static constexpr std::size_t kMaxParameterBytes = 32;

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,      // ESC seen
    Csi,         // ESC [
    LinuxFnKey,  // ESC [ [ (the Linux console's F1..F5)
    Ss3,         // ESC O
    Skip,        // a sequence too long to keep, until its end
    MouseBytes,  // ESC [ M and its three raw bytes
    Utf8,        // inside a multi-byte character
  };

  void step(std::uint8_t byte, std::vector<std::uint8_t>& codes);
  void ground(std::uint8_t byte, std::vector<std::uint8_t>& codes);
  void escape(std::uint8_t byte, std::vector<std::uint8_t>& codes);
  void sequence(std::uint8_t byte, std::vector<std::uint8_t>& codes);
  void startUtf8(std::uint8_t lead, bool alt);
  void utf8(std::uint8_t byte, std::vector<std::uint8_t>& codes);
  void finishCsi(std::uint8_t final, std::vector<std::uint8_t>& codes);
  void finishSs3(std::uint8_t final, std::vector<std::uint8_t>& codes);
  void reset();

  State state_ = State::Ground;
  State sequenceKind_ = State::Csi;  // what a Skip is skipping
  std::array<std::uint8_t, kMaxParameterBytes> params_{};
  std::size_t paramLength_ = 0;
  int mouseBytesLeft_ = 0;
  char32_t utf8Value_ = 0;
  int utf8BytesLeft_ = 0;
  std::uint8_t utf8Low_ = 0x80;   // range allowed for the next continuation byte
  std::uint8_t utf8High_ = 0xBF;
  bool utf8Alt_ = false;          // an Alt+character, dropped once complete
};

}  // namespace sfx
