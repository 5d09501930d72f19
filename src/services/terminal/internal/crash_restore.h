#pragma once
// What a crash handler needs to give the terminal back: its saved modes and
// the bytes that leave the alternate screen. Kept ready in advance, since a
// handler may make only async-signal-safe calls (no terminfo, no allocation).
#include <termios.h>

#include <string_view>

namespace sfx {

// Armed once the terminal is in raw mode; a longer reset sequence is cut short.
void armCrashRestore(int ttyFd, const termios& before, std::string_view resetSequence);
void disarmCrashRestore();
// From a crash handler: restores the terminal once, if armed.
void restoreAfterCrash();

}  // namespace sfx
