#pragma once
// Standard input, output and error that the program was started without.
// A closed one would lend its number to the next file opened, and a message
// meant for standard error would land in that file: each is held by
// /dev/null instead, and remembered, so that writing to it is an error.
namespace sfx {

struct ClosedStandardStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Called first thing in main, before any file is opened.
ClosedStandardStreams occupyClosedStandardStreams();

// The message for a write to a standard output that was closed.
inline constexpr const char* kStandardOutputClosed = "standard output is closed";

}  // namespace sfx
