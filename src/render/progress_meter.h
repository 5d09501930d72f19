#pragma once
// A one-line progress bar for a long render: percentage, seconds of sound
// done, and how many times faster than real time. It appears only once the
// render has taken a second, is redrawn a few times a second, and is wiped
// at the end so what follows starts on a clean line.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace sfx {

class ProgressMeter {
 public:
  using Clock = std::function<double()>;  // seconds, never going back

  static constexpr double kQuietSeconds = 1.0;
  static constexpr double kRedrawSeconds = 0.2;

  ProgressMeter(std::uint64_t totalFrames, int sampleRateHz, std::ostream& out, Clock clock = steadySeconds);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  ~ProgressMeter();  // wipes the line

  void advance(std::uint64_t frames);
  void finish();

  // The line for a state of progress (no carriage return): at most 79 columns.
  static std::string line(std::uint64_t doneFrames, std::uint64_t totalFrames, int sampleRateHz, double wallSeconds);
  static double steadySeconds();

 private:
  void draw(double now);

  std::uint64_t total_;
  int rateHz_;
  std::ostream& out_;
  Clock clock_;
  double startSeconds_;
  double drawnSeconds_ = 0;
  std::uint64_t done_ = 0;
  std::size_t shownColumns_ = 0;  // 0: nothing on screen
};

}  // namespace sfx
