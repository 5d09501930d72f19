#pragma once
// A look at the PulseAudio server before SDL's driver is let near it: that
// driver crashes on a server without an output (the only sink unloaded) and
// blocks for a minute on one that does not answer.
#include <optional>
#include <string>

namespace sfx {

// Why the server is of no use right now, if it answers and is not; nothing when
// it is fine or there is no server at all (SDL then tries the other drivers).
// Waits at most about a second.
std::optional<std::string> pulseServerUnusable();

}  // namespace sfx
