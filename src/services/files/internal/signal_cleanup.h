#pragma once
// Temporary names to remove when a signal ends the program. A temporary
// without a name (O_TMPFILE) needs none of this: the kernel drops it.
namespace sfx {

// Remembers `name` in the folder open as `dirFd`; the slot to forget it
// by, or -1 when every slot is taken (the name is then not removed).
int rememberTemporary(int dirFd, const char* name);
void forgetTemporary(int slot);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (those not ignored): remove what is remembered,
// then die of the same signal, so the caller sees its status.
void installSignalCleanup();

}  // namespace sfx
