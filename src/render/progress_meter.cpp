/*
 * Draws one terminal line over itself while samples are being made. advance adds to the count and
 * draws only when enough time has passed, line turns the numbers into text, and finish wipes what
 * was drawn.
 */
#include "render/progress_meter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace sfx {

namespace {

constexpr int kBarColumns = 24;

}  // namespace

double ProgressMeter::steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// clock_ is declared before startSeconds_, so it is ready when the first reading is taken.
ProgressMeter::ProgressMeter(std::uint64_t totalFrames, int sampleRateHz, std::ostream& out, Clock clock)
    : total_(totalFrames), rateHz_(sampleRateHz), out_(out), clock_(std::move(clock)), startSeconds_(clock_()) {}

ProgressMeter::~ProgressMeter() { finish(); }

std::string ProgressMeter::line(std::uint64_t doneFrames, std::uint64_t totalFrames, int sampleRateHz,
                                double wallSeconds) {
  // An empty render counts as complete, and the cap at 1 keeps the bar within its columns.
  const double fraction =
      totalFrames == 0 ? 1.0 : std::min(1.0, static_cast<double>(doneFrames) / static_cast<double>(totalFrames));
  // Rounded down: 99% of 24 columns is 23, so the bar fills only at the end.
  const auto filled = static_cast<int>(fraction * kBarColumns);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarColumns, '.');
  const double doneSeconds = static_cast<double>(doneFrames) / sampleRateHz;
  const double totalSeconds = static_cast<double>(totalFrames) / sampleRateHz;
  char speed[24] = "";
  if (wallSeconds > 0) std::snprintf(speed, sizeof speed, "  %.0fx real time", doneSeconds / wallSeconds);
  char text[128];
  std::snprintf(text, sizeof text, "[%s] %3d%%  %.1f of %.1f s%s", bar.c_str(), static_cast<int>(fraction * 100),
                doneSeconds, totalSeconds, speed);
  return text;
}

void ProgressMeter::advance(std::uint64_t frames) {
  done_ += frames;
  const double now = clock_();
  if (now - startSeconds_ < kQuietSeconds || now - drawnSeconds_ < kRedrawSeconds) return;
  draw(now);
}

void ProgressMeter::draw(double now) {
  std::string text = line(done_, total_, rateHz_, now - startSeconds_);
  const std::size_t columns = text.size();
  // Spaces cover the tail of a longer line drawn before.
  if (columns < shownColumns_) text.append(shownColumns_ - columns, ' ');
  out_ << '\r' << text << std::flush;
  shownColumns_ = std::max(columns, shownColumns_);
  drawnSeconds_ = now;
}

void ProgressMeter::finish() {
  // A second call, as from the destructor after finish, writes nothing.
  if (shownColumns_ == 0) return;
  out_ << '\r' << std::string(shownColumns_, ' ') << '\r' << std::flush;
  shownColumns_ = 0;
}

}  // namespace sfx
