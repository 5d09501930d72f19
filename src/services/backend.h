#pragma once
// The one replaceable backend behind the operations the menu and effects call.
#include <cstdint>
#include <string_view>

namespace sfx {

// Register block of a software interrupt, in its byte view.
struct BYTEREGS {
  std::uint8_t al = 0, ah = 0, bl = 0, bh = 0, cl = 0, ch = 0, dl = 0, dh = 0;
};
struct REGS {
  BYTEREGS h;
};

// Thrown by exit(): unwinds to the entry point, so every owner of the
// terminal, the audio device and the output buffer restores its resource.
struct ProgramExit {
  int code;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Console
  virtual void clrscr() = 0;
  virtual void textattr(std::uint8_t attr) = 0;
  virtual void cprintf(std::string_view text) = 0;
  virtual void int86(int interrupt, const REGS& in, REGS& out) = 0;
  virtual void putStandardOutput(std::uint8_t byte) = 0;

  // Keyboard
  virtual int getch() = 0;
  virtual int kbhit() = 0;

  // Tone and timing
  virtual void sound(std::uint16_t hz) = 0;
  virtual void nosound() = 0;
  virtual void delay(std::uint16_t ms) = 0;
  virtual std::int32_t time() = 0;
  virtual void srand(std::uint32_t seed) = 0;
  virtual int rand() = 0;
};

}  // namespace sfx
