#pragma once
// What differs between the live program, the offline renderer and tests:
// where keys come from, what the speaker drives, how time is paced, and
// where the standard output stream goes.
#include <cstdint>
#include <optional>

#include "services/text_screen.h"
#include "services/time_units.h"

namespace sfx {

class Host {
 public:
  virtual ~Host() = default;

  // Whether a key code is waiting at virtual time nowUs. Never blocks.
  virtual bool keyWaiting(Micros nowUs) = 0;
  // Waits for a key code and takes it; may move the virtual clock on.
  virtual int takeKey(Micros& nowUs) = 0;
  virtual std::int32_t secondsSince1970() = 0;

  // The speaker's timer divisor from atUs on; nullopt is silence.
  virtual void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) = 0;
  // Virtual time has moved on to nowUs: the place to pace against real time.
  virtual void timePassed(Micros nowUs) { (void)nowUs; }

  virtual void screenChanged(const TextScreen& screen) { (void)screen; }
  // Whether the standard output stream is the terminal the screen is shown on.
  virtual bool standardOutputIsScreen() const = 0;
  virtual void writeStandardOutput(std::uint8_t byte) = 0;
};

}  // namespace sfx
