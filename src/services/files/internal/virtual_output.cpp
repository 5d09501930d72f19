#include "services/files/internal/virtual_output.h"

namespace sfx {

namespace {

VirtualOutput& outputOf(void* user) { return *static_cast<VirtualOutput*>(user); }

}  // namespace

SF_VIRTUAL_IO virtualIoOf() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return outputOf(user).length(); };
  io.seek = [](sf_count_t offset, int whence, void* user) { return outputOf(user).seek(offset, whence); };
  io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };  // nothing is read back
  io.write = [](const void* data, sf_count_t count, void* user) { return outputOf(user).write(data, count); };
  io.tell = [](void* user) { return outputOf(user).tell(); };
  return io;
}

}  // namespace sfx
