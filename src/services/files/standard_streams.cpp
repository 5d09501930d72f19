#include "services/files/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sfx {

namespace {

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

ClosedStandardStreams occupyClosedStandardStreams() {
  ClosedStandardStreams closed{isClosed(0), isClosed(1), isClosed(2)};
  // The lowest free numbers come first: opening fills 0, then 1, then 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isClosed(fd)) continue;
    const int devNull = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (devNull >= 0 && devNull != fd) {
      ::dup2(devNull, fd);
      ::close(devNull);
    }
  }
  return closed;
}

}  // namespace sfx
