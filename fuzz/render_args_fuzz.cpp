// Feeds arbitrary argument lists to the renderer's command line and checks
// that whatever it says is one line with none of the user's bytes raw: no
// control byte, no byte that is not UTF-8 (a message may not change the
// terminal or run on to a second line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "render/render_options.h"
#include "services/files/cannot_write.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The bytes of a valid UTF-8 message without control characters (C0, DEL, C1).
bool isOneCleanLine(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (std::size_t n = 1; n < length; ++n)
      if ((static_cast<unsigned char>(text[at + n]) & 0xC0) != 0x80) return false;
    if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) return false;  // C1
    at += length;
  }
  return true;
}

}  // namespace

// Arguments are the input split at NUL bytes, as a kernel hands them over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> owned;
  for (std::size_t start = 0; start <= input.size() && owned.size() < 16;) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    owned.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::vector<std::string_view> args(owned.begin(), owned.end());
  auto parsed = sfx::parseRenderOptions(args);
  if (!parsed) {
    check(isOneCleanLine(parsed.error().message));
    return 0;
  }
  // The file names it took, as a message about them would show them.
  const sfx::RenderOptions& o = parsed.value();
  for (const auto& path : {o.soundPath, o.eventsPath})
    if (path) check(isOneCleanLine(sfx::cannotWrite(*path, "No space left on device").message));
  if (!o.allDir.empty()) check(isOneCleanLine(sfx::cannotWrite(o.allDir, "x").message));
  return 0;
}
