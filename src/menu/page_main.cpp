// The page's program: the same menu, in a browser (make web).
#include "effects/effect_table.h"
#include "menu/menu_loop.h"
#include "services/web/page_program.h"

namespace {
sfx::Routine routineNamed(std::string_view name) {
  const sfx::Effect* effect = sfx::findEffect(name);
  return effect != nullptr ? effect->routine : nullptr;
}
}  // namespace

int main(int argc, char** argv) { return sfx::runPageProgram(sfx::main, routineNamed, argc, argv); }
