#include "services/web/page_program.h"

#include <array>
#include <vector>

#include "services/dos/dos.h"
#include "services/machine/machine.h"
#include "services/machine/scripted_host.h"
#include "services/pc/cp437.h"
#include "services/pc/key_codes.h"
#include "services/pc/program_end.h"
#include "services/web/page_bridge.h"
#include "services/web/page_host.h"
#include "services/web/page_options.h"
#include "services/web/page_sound.h"

namespace sfx {

namespace {

constexpr int kUsageExit = 2;

void tellCodePage() {
  std::array<std::uint32_t, 256> glyphs{};
  for (std::size_t byte = 0; byte < glyphs.size(); ++byte)
    glyphs[byte] = static_cast<std::uint32_t>(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
  page::setCodePage(glyphs);
}

// As the renderer plays an effect: a fresh machine and pipeline from virtual
// time 0, the clock and the Esc key scripted; here the samples go through the
// page's own sound path and the worklet plays them.
void capture(Routine routine, const PageOptions& options) {
  ScriptedHost host;
  host.setSeconds(options.capture->seed);
  host.addKey(options.capture->keyAtUs, kEscCode);
  PageSound sound(options.sampleRateHz, options.voice, KeysCut::No);
  host.onSpeaker([&sound](Micros atUs, std::optional<std::uint16_t> divisor) { sound.speakerChanged(atUs, divisor); });
  host.onTimePassed([&sound](Micros nowUs) { sound.timePassed(nowUs); });
  Machine machine(host);
  {
    BackendScope scope(machine);
    routine();
  }
  sound.finish(machine.nowUs());
  sound.drain();
}

// One run of the menu, to its end; the cleared screen stays shown.
void runOnce(Routine program, const PageOptions& options) {
  PageSound sound(options.sampleRateHz, options.voice, KeysCut::Yes);
  PageHost host(sound);
  Machine machine(host);
  BackendScope scope(machine);
  try {
    program();
  } catch (const ProgramExit&) {
  }
  host.showScreen();
  sound.rest(machine.nowUs());
}

}  // namespace

int runPageProgram(Routine program, FindRoutine find, int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parsePageOptions(args);
  if (!parsed) {
    page::announce("error", parsed.error().message);
    return kUsageExit;
  }
  const PageOptions& options = parsed.value();
  tellCodePage();
  if (options.capture) {
    const Routine routine = find(options.capture->effect);
    if (routine == nullptr) {
      page::announce("error", "--render: " + quoted(options.capture->effect) + " is not an effect");
      return kUsageExit;
    }
    capture(routine, options);
    page::announce("captured", "");
    return 0;
  }
  for (;;) {
    runOnce(program, options);
    page::announce("end", "Press any key to start again");
    while (!page::keyWaiting()) page::waitForEvent();
    (void)page::takeKey();
    page::announce("running", "");
  }
}

}  // namespace sfx
