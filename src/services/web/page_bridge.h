#pragma once
// The page around the program: its keys, its screen and the AudioWorklet that
// plays the samples. Each call goes to the page's script (page.js); only
// waitForEvent yields to the browser, through Asyncify.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sfx::page {

// A key code the page has queued (PC codes: one, or 0 and a scan code).
bool keyWaiting();
int takeKey();  // -1 when none is waiting
// Gives the browser its turn until the next key or the next message of the
// worklet (never a timer: those are throttled in a hidden tab).
void waitForEvent();

// A fresh stream of samples: what the worklet holds is dropped, it counts from 0.
void startStream();
// The stream's next samples, in order.
void handOn(std::span<const float> samples);
// From stream sample `from` on, the worklet plays `samples` instead of what it holds.
void replaceFrom(std::int64_t from, std::span<const float> samples);
// How many samples of the stream the worklet has played, as it last said.
std::int64_t playedSamples();

// The 80x25 cells, each (Unicode code point << 8) | attribute byte.
void draw(std::span<const std::uint32_t> cells, int cursorColumn, int cursorRow, bool cursorShown);
// The 256 glyphs of code page 437, for the keys the page turns into codes.
void setCodePage(std::span<const std::uint32_t> glyphs);
// The volume slider, 0..100.
int volumePercent();
// Says what the page is doing on its status line: "end", "error" or "captured".
void announce(std::string_view state, std::string_view message);

}  // namespace sfx::page
