#pragma once
// The operations the menu and the effects call, by their own names, and the
// one replaceable backend they forward to. The terminal program installs the
// live machine, the renderer and the tests a scripted one; callers never know which.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/pc/program_end.h"

namespace sfx {

// Register block of a software interrupt, in its byte view.
struct BYTEREGS {
  std::uint8_t al = 0, ah = 0, bl = 0, bh = 0, cl = 0, ch = 0, dl = 0, dh = 0;
};
struct REGS {
  BYTEREGS h;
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

// The installed backend (the backend hook).
Backend& backend();

// Installs a backend for its lifetime and restores the previous one after.
class BackendScope {
 public:
  explicit BackendScope(Backend& b);
  ~BackendScope();
  BackendScope(const BackendScope&) = delete;
  BackendScope& operator=(const BackendScope&) = delete;

 private:
  Backend* previous_;
};

inline void clrscr() { backend().clrscr(); }
inline void textattr(std::uint8_t attr) { backend().textattr(attr); }
inline void cprintf(std::string_view text) { backend().cprintf(text); }
inline void int86(int interrupt, const REGS& in, REGS& out) { backend().int86(interrupt, in, out); }
// One byte to the standard output stream.
inline void putchar(std::uint8_t byte) { backend().putStandardOutput(byte); }

inline int getch() { return backend().getch(); }
inline int kbhit() { return backend().kbhit(); }

inline void sound(std::uint16_t hz) { backend().sound(hz); }
inline void nosound() { backend().nosound(); }
inline void delay(std::uint16_t ms) { backend().delay(ms); }
// Seconds since 1970; the argument is where to store them too (nowhere here).
inline std::int32_t time(std::nullptr_t) { return backend().time(); }
inline void srand(std::uint32_t seed) { backend().srand(seed); }
inline int rand() { return backend().rand(); }

[[noreturn]] inline void exit(int code) { throw ProgramExit{code}; }

}  // namespace sfx
