#pragma once
// The menu's one control loop and the program's only way out.
namespace sfx {

// Draws the menu and answers keys until Quit; never returns.
[[noreturn]] void main();
[[noreturn]] void Quit();

}  // namespace sfx
