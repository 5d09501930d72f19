// The terminal program: the live backend around the menu loop.
#include "menu/menu_loop.h"
#include "services/services.h"

int main() {
  return 1;  // the live backend comes next
}
