/*
 * Points descriptor 2 at /dev/null for the object's lifetime; the duplicate in saved_ puts the old
 * target back at the end.
 */
#include "services/terminal/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

namespace sfx {

QuietStderr::QuietStderr() {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
  saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ >= 0) ::dup2(devNull, 2);
  ::close(devNull);
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) return;
  ::dup2(saved_, 2);
  ::close(saved_);
}

}  // namespace sfx
