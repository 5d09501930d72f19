#pragma once
// What differs between the live program, the offline renderer and tests:
// where keys come from, what the speaker drives, how time is paced, and
// where the standard output stream goes.
#include <cstdint>
#include <optional>

#include "services/pc/text_screen.h"
#include "services/pc/time_units.h"

namespace sfx {

// A key code, and the virtual time once it was there.
struct TakenKey {
  int code;
  Micros atUs;  // never before the time the key was asked for
};

class Host {
 public:
  virtual ~Host() = default;

  // Whether a key code is waiting at virtual time nowUs. Never blocks.
  virtual bool keyWaiting(Micros nowUs) = 0;
  // Waits for a key code, asked for at virtual time nowUs, and takes it.
  virtual TakenKey takeKey(Micros nowUs) = 0;
  virtual std::int32_t secondsSince1970() = 0;

  // The speaker's timer divisor from atUs on; nullopt is silence. A host
  // that makes no sound (a trace-only render) ignores it.
  virtual void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
    (void)atUs;
    (void)divisor;
  }
  // Virtual time has moved on to nowUs: the place to pace against real time.
  virtual void timePassed(Micros nowUs) { (void)nowUs; }

  virtual void screenChanged(const TextScreen& screen) { (void)screen; }
  // Whether the standard output stream is the terminal the screen is shown on;
  // if it is, its bytes land on the screen and never reach writeStandardOutput.
  virtual bool standardOutputIsScreen() const { return true; }
  virtual void writeStandardOutput(std::uint8_t byte) { (void)byte; }
};

}  // namespace sfx
