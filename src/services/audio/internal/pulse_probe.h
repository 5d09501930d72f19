#pragma once
// A look at the PulseAudio server before a stream is opened on it: whether
// there is one at all (if not, SDL tries the other sound systems), and whether
// it answers and has an output. SDL's driver for it would crash on a server
// without an output and block for a minute on one that does not answer.
#include <string>

namespace sfx {

struct PulseServerLook {
  enum class State { Absent, Usable, Unusable } state = State::Absent;
  std::string reason;  // why it is of no use, when it is not
};

// Waits at most about a second.
PulseServerLook lookAtPulseServer();

}  // namespace sfx
