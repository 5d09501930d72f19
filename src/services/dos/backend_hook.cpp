/*
 * Keeps the current backend in one global pointer; scopes must end in reverse order of their
 * start, as each puts back the pointer it found.
 */
#include <cassert>

#include "services/dos/dos.h"

namespace sfx {
namespace {
Backend* g_backend = nullptr;  // the backend hook
}

Backend& backend() {
  assert(g_backend != nullptr && "no backend installed");
  return *g_backend;
}

BackendScope::BackendScope(Backend& b) : previous_(g_backend) { g_backend = &b; }
BackendScope::~BackendScope() { g_backend = previous_; }

}  // namespace sfx
