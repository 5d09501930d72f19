/*
 * Resolves one link per step until the path is no link or cannot be read.
 */
#include "services/files/internal/follow_links.h"

#include <system_error>

namespace sfx {

std::filesystem::path followLinks(std::filesystem::path path) {
  // Bounds the walk, so links that form a loop cannot hold it forever.
  constexpr int kMaxLinks = 40;
  std::error_code ec;
  for (int n = 0; n < kMaxLinks && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)); ++n) {
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: /a/b pointing to c gives /a/c.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace sfx
