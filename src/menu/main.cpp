// The terminal program: the menu on the user's terminal and sound output.
#include "menu/menu_loop.h"
#include "services/live/terminal_program.h"

int main(int argc, char** argv) { return sfx::runTerminalProgram(sfx::main, argc, argv); }
