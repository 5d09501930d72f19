/*
 * Reads the arguments from left to right and returns at the first one that settles the result:
 * help, version or an error. Otherwise each option hands its value to the voice settings, which
 * start from their defaults. An error therefore wins over a later --help, and an earlier --help
 * over a later error.
 */
#include "services/live/internal/program_options.h"

#include <optional>

namespace sfx {

Result<ProgramOptions> parseProgramOptions(std::span<const std::string_view> args) {
  ProgramOptions o;
  bool speakerSeen = false, volumeSeen = false;
  for (std::size_t n = 0; n < args.size(); ++n) {
    const std::string_view arg = args[n];
    if (arg == "--help" || arg == "-h") {
      o.mode = ProgramMode::Help;
      return o;
    }
    if (arg == "--version") {
      o.mode = ProgramMode::Version;
      return o;
    }
    if (!arg.starts_with("-") || arg == "-")
      return Error{"unexpected argument " + quoted(arg) + " (try --help)"};

    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first '=' of a long option: "--volume=50" gives "--volume" and "50".
    // "--volume=" gives an empty value, which still counts as given, so the next argument is not
    // consumed.
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // The pointer serves twice: null means an unknown name, otherwise it is the flag that catches
    // a repeat.
    bool* seen = name == "--speaker" ? &speakerSeen : name == "--volume" ? &volumeSeen : nullptr;
    if (seen == nullptr) return Error{"unknown option " + quoted(name) + " (try --help)"};
    if (*seen) return Error{std::string(name) + " given twice"};
    *seen = true;
    if (!value) {
      if (n + 1 >= args.size()) return Error{std::string(name) + " needs a value"};
      // The next argument is taken whatever it looks like, so "--volume --help" passes "--help" as
      // the volume.
      value = args[++n];
    }
    if (auto set = setVoiceOption(name, *value, o.voice); !set) return set.error();
  }
  return o;
}

std::string programUsage() {
  // Written by hand, so a change to the options accepted above has to be repeated here.
  return "Usage: speakerfx [--speaker pc|ideal] [--volume PERCENT]\n"
         "       speakerfx -h | --help | --version\n"
         "\n"
         "A menu of nine PC speaker sound effects. Up and Down move the bar, Enter plays\n"
         "the effect (any key stops it), Esc or q ends the program.\n"
         "\n"
         "  --speaker MODEL   how the speaker is heard: pc, a small PC speaker in its\n"
         "                    case (default), or ideal, the band-limited square alone\n"
         "  --volume PERCENT  the level as a share of the full one, 0..100 (default 100)\n"
         "  -h, --help        this text\n"
         "  --version         the version\n"
         "\n"
         "SDL_AUDIODRIVER chooses the audio output (pulseaudio, pipewire, alsa, ...).\n";
}

}  // namespace sfx
