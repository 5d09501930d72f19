#pragma once
// The page's program: the menu (or one effect, captured) run on the reference
// machine with the page's keys, screen and AudioWorklet.
#include <string_view>

namespace sfx {

using Routine = void (*)();
using FindRoutine = Routine (*)(std::string_view name);  // nullptr: no such effect

// Runs `program` until it ends, shows "Press any key to start again" and runs
// it afresh after that key, for as long as the page is open. With --render,
// plays that one effect (found by `find`) from a fresh pipeline instead and
// returns once the worklet has played all of it.
int runPageProgram(Routine program, FindRoutine find, int argc, char** argv);

}  // namespace sfx
