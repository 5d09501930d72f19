#pragma once
// The operations by their own names, forwarding to the installed backend.
#include <cstdint>
#include <string_view>

#include "services/backend.h"

namespace sfx {

// Installs the backend that every operation below forwards to (not owned).
void installBackend(Backend* backend);
Backend& backend();

// Restores the previous backend when it goes out of scope.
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
