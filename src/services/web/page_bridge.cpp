/*
 * Forwards each call to a method of Module.page, turning spans into a pointer and a count, and
 * bools into ints. Pointers arrive in JavaScript as byte addresses, which the glue turns into
 * ranges of the heap's 32-bit views.
 */
#include "services/web/page_bridge.h"

#include <emscripten.h>

#include <string>

// The page's script keeps its state in Module.page (page.js); these are the
// program's only ways to it.
EM_JS(int, sfx_page_key_waiting, (), { return Module.page.keyWaiting() ? 1 : 0; });
EM_JS(int, sfx_page_take_key, (), { return Module.page.takeKey(); });
// The C++ stack is suspended here until the promise resolves, so other page callbacks can run in
// the meantime.
EM_ASYNC_JS(void, sfx_page_wait_for_event, (), { await Module.page.nextEvent(); });
EM_JS(void, sfx_page_start_stream, (), { Module.page.startStream(); });
// Shifting by 2 turns a byte address into a 4-byte element index: 4096 becomes 1024. slice()
// copies, so the page may keep the samples after the caller reuses its buffer.
EM_JS(void, sfx_page_hand_on, (const float* samples, int count),
      { Module.page.handOn(HEAPF32.slice(samples >> 2, (samples >> 2) + count)); });
EM_JS(void, sfx_page_replace_from, (double from, const float* samples, int count),
      { Module.page.replaceFrom(from, HEAPF32.slice(samples >> 2, (samples >> 2) + count)); });
EM_JS(double, sfx_page_played_samples, (), { return Module.page.playedSamples(); });
// subarray() is a view of program memory, not a copy: its contents hold only while the caller's
// cells do.
EM_JS(void, sfx_page_draw, (const std::uint32_t* cells, int count, int column, int row, int shown), {
  Module.page.draw(HEAPU32.subarray(cells >> 2, (cells >> 2) + count), column, row, shown != 0);
});
EM_JS(void, sfx_page_set_code_page, (const std::uint32_t* glyphs, int count),
      { Module.page.setCodePage(HEAPU32.slice(glyphs >> 2, (glyphs >> 2) + count)); });
EM_JS(int, sfx_page_volume_percent, (), { return Module.page.volumePercent(); });
EM_JS(void, sfx_page_announce, (const char* state, const char* message),
      { Module.page.announce(UTF8ToString(state), UTF8ToString(message)); });

namespace sfx::page {

bool keyWaiting() { return sfx_page_key_waiting() != 0; }
int takeKey() { return sfx_page_take_key(); }
void waitForEvent() { sfx_page_wait_for_event(); }
void startStream() { sfx_page_start_stream(); }
void handOn(std::span<const float> samples) {
  if (!samples.empty()) sfx_page_hand_on(samples.data(), static_cast<int>(samples.size()));
}
void replaceFrom(std::int64_t from, std::span<const float> samples) {
  // Sample positions cross as doubles, which are exact for whole numbers up to 2^53. An empty span
  // is passed on too, unlike in handOn().
  sfx_page_replace_from(static_cast<double>(from), samples.data(), static_cast<int>(samples.size()));
}
std::int64_t playedSamples() { return static_cast<std::int64_t>(sfx_page_played_samples()); }
void draw(std::span<const std::uint32_t> cells, int cursorColumn, int cursorRow, bool cursorShown) {
  sfx_page_draw(cells.data(), static_cast<int>(cells.size()), cursorColumn, cursorRow, cursorShown ? 1 : 0);
}
void setCodePage(std::span<const std::uint32_t> glyphs) {
  sfx_page_set_code_page(glyphs.data(), static_cast<int>(glyphs.size()));
}
int volumePercent() { return sfx_page_volume_percent(); }
void announce(std::string_view state, std::string_view message) {
  // UTF8ToString reads up to a NUL, which a string_view need not have; the temporary strings
  // supply it and live until the call returns.
  sfx_page_announce(std::string(state).c_str(), std::string(message).c_str());
}

}  // namespace sfx::page
