/*
 * Turns the command line into a RenderOptions or a single error message. parseRenderOptions walks
 * the arguments once: each flag that takes a value is found in kFlags, marked in Seen, and its
 * value is checked on its own by applyValue. Whatever depends on several flags (the mode, the
 * default file name, the format with its sizes and rates) waits for checkCombination after the
 * last argument, because flags may come in any order. The file system is only asked what the
 * output path is; nothing is opened or written here.
 */
#include "render/render_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "services/files/cannot_write.h"
#include "services/pc/typed_numbers.h"
#include "services/synth/speaker_pipeline.h"
#include "services/synth/voice_settings.h"

namespace sfx {

namespace {

// Wrapped before `width` columns when given, continuing under `indent` spaces.
std::string effectNames(std::size_t width = 0, std::size_t indent = 0) {
  std::string names;
  // Counting starts at the indent because the caller has already put that much text on the first
  // line, such as the nine columns of "Effects: " in renderUsage.
  std::size_t column = indent;
  for (const Effect& e : kEffects) {
    if (!names.empty()) {
      names += ",";
      ++column;
      // Counts the space, the name and a comma that may follow it. With width 79 and column 70, a
      // six-letter name gives 78 and stays, while a seven-letter one gives 79 and moves to the
      // next line.
      if (width > 0 && column + 1 + e.name.size() + 1 >= width) {
        names += '\n';
        names.append(indent, ' ');
        column = indent;
      } else {
        names += " ";
        ++column;
      }
    }
    names += e.name;
    column += e.name.size();
  }
  return names;
}

// The flags seen so far, to tell a repeat and to check combinations.
struct Seen {
  bool output = false, events = false, seed = false, keyAt = false, rate = false, tone = false, seconds = false,
       all = false, speaker = false, volume = false, format = false, bits = false;
};

// One option that takes a value; `value` is filled from "--name=value" or the next argument.
struct Flag {
  std::string_view name;
  // Points at the member of Seen that belongs to this flag, so one piece of code can test and set
  // it for whichever flag was found.
  bool Seen::*seen;
};

// A flag added here also needs a branch in applyValue, which returns success for a name it does
// not match and so would drop the value silently.
constexpr Flag kFlags[] = {
    {"-o", &Seen::output},       {"--events", &Seen::events}, {"--seed", &Seen::seed},
    {"--key-at", &Seen::keyAt},  {"--rate", &Seen::rate},     {"--tone", &Seen::tone},
    {"--seconds", &Seen::seconds}, {"--all", &Seen::all},       {"--speaker", &Seen::speaker},
    {"--volume", &Seen::volume}, {"--format", &Seen::format}, {"--bits", &Seen::bits},
};

const Flag* findFlag(std::string_view name) {
  for (const Flag& f : kFlags)
    if (f.name == name) return &f;
  return nullptr;
}

Result<Micros> parseTime(std::string_view flag, std::string_view text) {
  // Text that does not parse and a time above the limit get the same message, which states the
  // accepted range.
  const std::optional<Micros> us = parseSecondsUs(text);
  if (us && *us <= kMaxSecondsUs) return *us;
  return Error{std::string(flag) + ": " + quoted(text) + " is not a time from 0 to " +
               std::to_string(kMaxSecondsUs / kMicrosPerSecond) + " seconds"};
}

Status applyValue(const Flag& flag, std::string_view value, RenderOptions& o) {
  const std::string_view name = flag.name;
  if (name == "-o" || name == "--events" || name == "--all") {
    if (value.empty()) return Error{std::string(name) + ": empty file name"};
    if (name == "-o") {
      o.soundPath = std::string(value);
    } else if (name == "--events") {
      o.eventsPath = std::string(value);
    } else {
      o.allDir = std::string(value);
    }
  } else if (name == "--seed") {
    const auto seed = parseWhole<std::uint16_t>(value, 0, std::numeric_limits<std::uint16_t>::max());
    if (!seed) return Error{"--seed: " + quoted(value) + " is not a number from 0 to 65535"};
    // Without --seed this stays empty, and the renderer then reads the real clock instead.
    o.seed = seed;
  } else if (name == "--key-at" || name == "--seconds") {
    auto us = parseTime(name, value);
    if (!us) return us.error();
    if (name == "--key-at")
      o.keyAtUs = us.value();
    else
      o.toneUs = us.value();
  } else if (name == "--rate") {
    // Checks the general range only. Whether the chosen format takes this rate is settled in
    // resolveFormat, since --format or -o may still follow.
    const auto rate = parseWhole<int>(value, kMinSampleRateHz, kMaxSampleRateHz);
    if (!rate)
      return Error{"--rate: " + quoted(value) + " is not a rate from " + std::to_string(kMinSampleRateHz) + " to " +
                   std::to_string(kMaxSampleRateHz) + " Hz"};
    o.sampleRateHz = *rate;
  } else if (isVoiceOption(name)) {
    // The voice settings code knows its own option names and values, and its error is passed on as
    // it is.
    if (auto set = setVoiceOption(name, value, o.voice); !set) return set.error();
  } else if (name == "--format") {
    const auto format = formatNamed(value);
    if (!format) return Error{"--format: " + quoted(value) + " is not a format (" + formatNames() + ")"};
    o.format = *format;
  } else if (name == "--bits") {
    const auto bits = bitsNamed(value);
    if (!bits) return Error{"--bits: " + quoted(value) + " is not a sample size (16, 24, 32f)"};
    o.bits = *bits;
  } else if (name == "--tone") {
    const auto hz = parseWhole<std::uint16_t>(value, 0, std::numeric_limits<std::uint16_t>::max());
    if (!hz) return Error{"--tone: " + quoted(value) + " is not a frequency from 0 to 65535 Hz"};
    o.toneHz = *hz;
  }
  return {};
}

std::string sizesOf(SoundFormat format) {
  std::string sizes;
  const auto bits = bitsOf(format);
  for (std::size_t n = 0; n < bits.size(); ++n) {
    // Joins the last two with "or" and the others with commas: three sizes read "16, 24 or 32f",
    // two read "16 or 24".
    if (n > 0) sizes += n + 1 == bits.size() ? " or " : ", ";
    sizes += bitsName(bits[n]);
  }
  return sizes;
}

// A device or a pipe named without an extension (/dev/null, a fifo) takes
// WAV, as standard output does.
bool isDeviceOrPipe(const std::string& path) {
  struct stat info {};
  // A path that does not exist fails stat and counts as no device, so a new file without a known
  // extension still has to be given a --format.
  return ::stat(path.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The format: --format, else the extension of -o (standard output: WAV);
// then whether it takes the sample size and the rate.
Status resolveFormat(const Seen& seen, RenderOptions& o, bool hasSound) {
  // Asked first, because a folder's name usually has no sound extension and would otherwise be
  // answered with the message about an unknown format.
  if (o.soundPath && *o.soundPath != "-" && isFolder(*o.soundPath))
    return cannotWrite(*o.soundPath, "is a folder");
  // An explicit --format wins over the extension: -o out.wav --format au writes au data into
  // out.wav. Standard output, or no path at all, keeps the format already in the options.
  if (!seen.format && o.soundPath && *o.soundPath != "-") {
    if (const auto format = formatOfPath(*o.soundPath))
      o.format = *format;
    else if (!isDeviceOrPipe(*o.soundPath))
      return Error{"-o: cannot tell the format of " + quoted(std::string_view(*o.soundPath)) + " from its name (" +
                   formatNames() + "); give --format"};
  }
  // A render that makes only a trace has no sound file, so its sample size and rate are not held
  // against any format.
  if (!hasSound) return {};
  const std::string name(formatName(o.format));
  // Only a size the user asked for is checked; otherwise the default size would rule out the
  // compressed formats, which take none.
  if (seen.bits) {
    const auto bits = bitsOf(o.format);
    if (bits.empty()) return Error{"--bits: " + name + " is compressed and takes no sample size"};
    if (std::find(bits.begin(), bits.end(), o.bits) == bits.end())
      return Error{"--bits: " + name + " takes " + sizesOf(o.format)};
  }
  // Runs even when --rate was not given, so the default rate is checked against the format too.
  if (!takesRate(o.format, o.sampleRateHz))
    return Error{"--rate: " + name + " takes " + std::string(ratesOf(o.format))};
  return {};
}

std::string defaultName(std::string_view stem, SoundFormat format) {
  return std::string(stem) + "." + std::string(formatName(format));
}

// Which flags each mode takes besides its own.
Status checkCombination(const Seen& seen, RenderOptions& o, bool haveEffect) {
  // Exactly one of the three must be present. Past the two checks below, a missing --tone and
  // --all means that an effect was named.
  const int modes = (haveEffect ? 1 : 0) + (seen.tone ? 1 : 0) + (seen.all ? 1 : 0);
  if (modes == 0) {
    // Someone who typed only --seconds is told about the missing --tone rather than a missing
    // effect.
    if (seen.seconds) return Error{"--seconds needs --tone"};
    return Error{"no effect given (try --help)"};
  }
  if (modes > 1) return Error{"give only one of EFFECT, --tone and --all"};

  if (seen.tone) {
    o.mode = RenderMode::Tone;
    if (!seen.seconds) return Error{"--tone needs --seconds"};
    for (auto [given, flag] : {std::pair{seen.events, "--events"}, {seen.seed, "--seed"}, {seen.keyAt, "--key-at"}})
      if (given) return Error{std::string(flag) + " cannot be used with --tone"};
    if (auto resolved = resolveFormat(seen, o, true); !resolved) return resolved;
    // Named after resolveFormat, since the extension comes from the settled format: --tone 440 in
    // wav becomes tone-440.wav.
    if (!o.soundPath) o.soundPath = defaultName("tone-" + std::to_string(o.toneHz), o.format);
    return {};
  }
  if (seen.seconds) return Error{"--seconds needs --tone"};

  if (seen.all) {
    o.mode = RenderMode::All;
    for (auto [given, flag] : {std::pair{seen.output, "-o"}, {seen.events, "--events"}})
      if (given) return Error{std::string(flag) + " cannot be used with --all"};
    // There is no single sound path in this mode, but sound files are made, so the format checks
    // must still run.
    return resolveFormat(seen, o, true);
  }

  o.mode = RenderMode::Effect;
  // With --events alone the path stays empty, which is how the renderer knows to make no sound.
  // Otherwise the name carries the format from --format or the default.
  if (!o.soundPath && !o.eventsPath) o.soundPath = defaultName(o.effect->name, o.format);
  if (o.soundPath && o.eventsPath) {
    if (*o.soundPath == "-" && *o.eventsPath == "-") return Error{"-o - and --events - both name standard output"};
    // Any other two names for one file are told by the file itself, before anything is written.
  }
  return resolveFormat(seen, o, o.soundPath.has_value());
}

}  // namespace

Result<RenderOptions> parseRenderOptions(std::span<const std::string_view> args) {
  RenderOptions o;
  Seen seen;
  std::optional<std::string_view> effectName;
  if (args.empty()) return Error{"no effect given (try --help)"};

  for (std::size_t n = 0; n < args.size(); ++n) {
    const std::string_view arg = args[n];
    // Returns at once, so later arguments are not looked at and no effect is needed. A mistake
    // earlier on the line is still reported first.
    if (arg == "--help" || arg == "-h") {
      o.mode = RenderMode::Help;
      return o;
    }
    if (arg == "--version") {
      o.mode = RenderMode::Version;
      return o;
    }
    if (arg == "--quiet" || arg == "-q") {
      o.quiet = true;
      continue;
    }
    // A lone "-" is too short to be an option and is taken as an effect name.
    if (arg.size() > 1 && arg[0] == '-') {
      std::string_view name = arg;
      std::optional<std::string_view> value;
      // Only long options split, and at the first equals sign: --rate=44100 gives --rate and
      // 44100, while -o=x is looked up whole and reported as unknown.
      if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
      const Flag* flag = findFlag(name);
      if (flag == nullptr) return Error{"unknown option " + quoted(name) + " (try --help)"};
      if (seen.*(flag->seen)) return Error{std::string(name) + " given twice"};
      seen.*(flag->seen) = true;
      if (!value) {
        if (n + 1 >= args.size()) return Error{std::string(name) + " needs a value"};
        // Takes the next argument whatever it looks like, so "-o -" works and "-o --quiet" names a
        // file --quiet. Advancing n keeps the value from being read again as an argument.
        value = args[++n];
      }
      if (auto applied = applyValue(*flag, *value, o); !applied) return applied.error();
      continue;
    }
    if (effectName) return Error{"more than one effect given (" + quoted(*effectName) + " and " + quoted(arg) + ")"};
    effectName = arg;
  }

  if (effectName) {
    // Looked up only after the loop, so a bad option is reported before an unknown effect. From
    // here on a named effect has a non-null pointer, which the single-effect render dereferences.
    o.effect = findEffect(*effectName);
    if (o.effect == nullptr)
      return Error{"unknown effect " + quoted(*effectName) + " (effects: " + effectNames() + ")"};
  }
  if (auto checked = checkCombination(seen, o, effectName.has_value()); !checked) return checked.error();
  return o;
}

std::string allPathFor(const std::string& dir, const Effect& effect, SoundFormat format) {
  std::string path = dir;
  // Both "out" and "out/" lead to out/NAME.wav, without a doubled slash.
  if (!path.ends_with('/')) path += '/';
  return path + defaultName(effect.name, format);
}

std::string renderUsage() {
  // The limits, the default rate, the format names and the effect list in the text come from the
  // same constants and tables the parser uses, so they follow a change there. Other numbers, such
  // as the 5 second default key time, are typed out and must be updated by hand.
  const std::string longestKey = std::to_string(kMaxSecondsUs / kMicrosPerSecond);
  const std::string rates = std::to_string(kMinSampleRateHz) + ".." + std::to_string(kMaxSampleRateHz);
  return "Usage:\n"
         "  speakerfx-render EFFECT [-o FILE|-] [--events FILE.tsv] [--seed N]\n"
         "                   [--key-at SECONDS] [SOUND OPTIONS]\n"
         "  speakerfx-render --tone HZ --seconds S [-o FILE|-] [SOUND OPTIONS]\n"
         "  speakerfx-render --all DIR [--seed N] [--key-at SECONDS] [SOUND OPTIONS]\n"
         "  speakerfx-render -h | --help | --version\n"
         "\n"
         "Plays a sound effect on the reference machine, offline, into a mono sound\n"
         "file and optionally a trace of every operation it makes.\n"
         "\n"
         "Effects: " + effectNames(79, 9) + "\n"
         "\n"
         "  -o FILE          the sound file, its format from its extension (default\n"
         "                   EFFECT.wav, tone-HZ.wav for --tone; none when only\n"
         "                   --events is given); - is standard output (WAV)\n"
         "  --events FILE    one tab-separated line per operation: time in us,\n"
         "                   operation, value; - is standard output\n"
         "  --seed N         the clock reads N seconds, so the effect seeds with N\n"
         "                   (0..65535; default: the real clock)\n"
         "  --key-at S       a key (Esc) waits from S seconds on, at most " + longestKey + "\n"
         "                   (default: 5 for a looping effect; a one-shot plays out)\n"
         "  --tone HZ        a plain tone of HZ (0..65535; 18 or less is silence)\n"
         "  --seconds S      held for S seconds\n"
         "  --all DIR        every effect into DIR/EFFECT.wav (DIR made if missing)\n"
         "\n"
         "Sound options:\n"
         "  --rate HZ        sample rate, " + rates + " (default " + std::to_string(kDefaultSampleRateHz) + ")\n"
         "  --speaker MODEL  pc, a small PC speaker in its case (default), or ideal,\n"
         "                   the band-limited square wave alone\n"
         "  --volume PERCENT 0..100 (default 100: a quarter of full scale)\n"
         "  --format NAME    " + formatNames() + "\n"
         "                   (default: from the file's extension)\n"
         "  --bits 16|24|32f sample size where the format has one (default 16)\n"
         "  -q, --quiet      no progress bar (shown on a terminal for long renders)\n"
         "\n"
         "Files appear only when complete. Errors: one line on standard error, exit\n"
         "code 2.\n";
}

}  // namespace sfx
