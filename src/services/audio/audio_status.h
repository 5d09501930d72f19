#pragma once
// What the program says about its sound: whether there is any now, and what
// happened to it over the run.
#include <string>

#include "services/pc/time_units.h"

namespace sfx {

struct AudioState {
  bool sound = true;
  std::string reason;  // why there is none, if there is none
};

struct AudioReport {
  bool everHadSound = false;
  Micros firstSoundAtUs = 0;   // times are since the output was opened
  std::string startFailure;    // why there was none at first, if there was none
  int losses = 0;              // times sound went away after it had been there
  Micros firstLossAtUs = 0;
  std::string firstLossReason;
  bool back = false;           // whether sound was there again at the end (after a loss)
  Micros backAtUs = 0;         // when it last came back
  std::string failureReason;   // why there was none at the end, if there was none
  bool silentEffects = false;  // an effect played while there was no sound
};

}  // namespace sfx
