#include "render/render_options.h"

#include <charconv>
#include <filesystem>
#include <limits>

#include "services/files/wav_stream.h"
#include "services/synth/speaker_pipeline.h"
#include "services/synth/voice_settings.h"

namespace sfx {

namespace {

constexpr int kMicrosDigits = 6;

template <typename Int>
std::optional<Int> parseWhole(std::string_view text, Int min, Int max) {
  Int value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

std::string quoted(std::string_view text) {
  // Appended rather than "'" + text: GCC 12 warns falsely (-Wrestrict, its bug
  // 105329) on a literal plus a temporary string once inlined.
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

std::string effectNames() {
  std::string names;
  for (const Effect& e : kEffects) {
    if (!names.empty()) names += ", ";
    names += e.name;
  }
  return names;
}

// The flags seen so far, to tell a repeat and to check combinations.
struct Seen {
  bool output = false, events = false, seed = false, keyAt = false, rate = false, tone = false, seconds = false,
       all = false, speaker = false, volume = false;
};

// One option that takes a value; `value` is filled from "--name=value" or the next argument.
struct Flag {
  std::string_view name;
  bool Seen::*seen;
};

constexpr Flag kFlags[] = {
    {"-o", &Seen::output},       {"--events", &Seen::events}, {"--seed", &Seen::seed},
    {"--key-at", &Seen::keyAt},  {"--rate", &Seen::rate},     {"--tone", &Seen::tone},
    {"--seconds", &Seen::seconds}, {"--all", &Seen::all},       {"--speaker", &Seen::speaker},
    {"--volume", &Seen::volume},
};

const Flag* findFlag(std::string_view name) {
  for (const Flag& f : kFlags)
    if (f.name == name) return &f;
  return nullptr;
}

Result<Micros> parseTime(std::string_view flag, std::string_view text) {
  const std::optional<Micros> us = parseSecondsUs(text);
  if (us && *us <= kMaxSecondsUs) return *us;
  return Error{std::string(flag) + ": " + quoted(text) + " is not a time from 0 to " +
               std::to_string(kMaxSecondsUs / kMicrosPerSecond) + " seconds"};
}

// Whether `us` of audio at `rateHz` (plus a second of slack for the effect's
// last steps and the tail) fits a WAV file's 32-bit sizes.
bool fitsWav(Micros us, int rateHz) {
  const std::int64_t samples = us * rateHz / kMicrosPerSecond + rateHz;  // no overflow: us is at most a day
  return static_cast<std::uint64_t>(samples) <= WavStream::kMaxSamples;
}

Status applyValue(const Flag& flag, std::string_view value, RenderOptions& o) {
  const std::string_view name = flag.name;
  if (name == "-o" || name == "--events" || name == "--all") {
    if (value.empty()) return Error{std::string(name) + ": empty file name"};
    if (name == "-o") {
      if (value == "-") return Error{"-o: the WAV file cannot be standard output"};
      o.wavPath = std::string(value);
    } else if (name == "--events") {
      o.eventsPath = std::string(value);
    } else {
      o.allDir = std::string(value);
    }
  } else if (name == "--seed") {
    const auto seed = parseWhole<std::uint16_t>(value, 0, std::numeric_limits<std::uint16_t>::max());
    if (!seed) return Error{"--seed: " + quoted(value) + " is not a number from 0 to 65535"};
    o.seed = seed;
  } else if (name == "--key-at" || name == "--seconds") {
    auto us = parseTime(name, value);
    if (!us) return us.error();
    if (name == "--key-at")
      o.keyAtUs = us.value();
    else
      o.toneUs = us.value();
  } else if (name == "--rate") {
    const auto rate = parseWhole<int>(value, kMinSampleRateHz, kMaxSampleRateHz);
    if (!rate)
      return Error{"--rate: " + quoted(value) + " is not a rate from " + std::to_string(kMinSampleRateHz) + " to " +
                   std::to_string(kMaxSampleRateHz) + " Hz"};
    o.sampleRateHz = *rate;
  } else if (name == "--speaker") {
    auto speaker = parseSpeakerModel(value);
    if (!speaker) return speaker.error();
    o.voice.speaker = speaker.value();
  } else if (name == "--volume") {
    auto volume = parseVolumePercent(value);
    if (!volume) return volume.error();
    o.voice.volumePercent = volume.value();
  } else if (name == "--tone") {
    const auto hz = parseWhole<std::uint16_t>(value, 0, std::numeric_limits<std::uint16_t>::max());
    if (!hz) return Error{"--tone: " + quoted(value) + " is not a frequency from 0 to 65535 Hz"};
    o.toneHz = *hz;
  }
  return {};
}

// Which flags each mode takes besides its own.
Status checkCombination(const Seen& seen, RenderOptions& o, bool haveEffect) {
  const int modes = (haveEffect ? 1 : 0) + (seen.tone ? 1 : 0) + (seen.all ? 1 : 0);
  if (modes == 0) {
    if (seen.seconds) return Error{"--seconds needs --tone"};
    return Error{"no effect given (try --help)"};
  }
  if (modes > 1) return Error{"give only one of EFFECT, --tone and --all"};

  if (seen.tone) {
    o.mode = RenderMode::Tone;
    if (!seen.seconds) return Error{"--tone needs --seconds"};
    for (auto [given, flag] : {std::pair{seen.events, "--events"}, {seen.seed, "--seed"}, {seen.keyAt, "--key-at"}})
      if (given) return Error{std::string(flag) + " cannot be used with --tone"};
    if (!o.wavPath) o.wavPath = "tone-" + std::to_string(o.toneHz) + ".wav";
    if (!fitsWav(o.toneUs, o.sampleRateHz)) return Error{"--seconds: too long for a WAV file at this rate"};
    return {};
  }
  if (seen.seconds) return Error{"--seconds needs --tone"};

  if (seen.all) {
    o.mode = RenderMode::All;
    for (auto [given, flag] : {std::pair{seen.output, "-o"}, {seen.events, "--events"}})
      if (given) return Error{std::string(flag) + " cannot be used with --all"};
    if (o.keyAtUs && !fitsWav(*o.keyAtUs, o.sampleRateHz)) return Error{"--key-at: too long for a WAV file at this rate"};
    return {};
  }

  o.mode = RenderMode::Effect;
  if (!o.wavPath && !o.eventsPath) o.wavPath = std::string(o.effect->name) + ".wav";
  if (o.wavPath && o.eventsPath &&
      std::filesystem::path(*o.wavPath).lexically_normal() == std::filesystem::path(*o.eventsPath).lexically_normal())
    return Error{"-o and --events name the same file"};
  if (o.wavPath && o.keyAtUs && o.effect->kind == EffectKind::Looping && !fitsWav(*o.keyAtUs, o.sampleRateHz))
    return Error{"--key-at: too long for a WAV file at this rate"};
  return {};
}

}  // namespace

std::optional<Micros> parseSecondsUs(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Digits only: no sign, exponent, spaces or a second point.
  for (std::string_view part : {whole, fraction})
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;

  Micros seconds = 0;
  if (!whole.empty()) {
    // Leading zeros are harmless; beyond this many digits it is out of range anyway.
    const std::size_t firstNonZero = whole.find_first_not_of('0');
    if (firstNonZero != std::string_view::npos && whole.size() - firstNonZero > 12) return std::nullopt;
    const auto value = parseWhole<Micros>(whole, 0, std::numeric_limits<Micros>::max());
    if (!value) return std::nullopt;
    seconds = *value;
  }
  Micros micros = 0;
  for (int n = 0; n < kMicrosDigits; ++n)
    micros = micros * 10 + (static_cast<std::size_t>(n) < fraction.size() ? fraction[n] - '0' : 0);
  if (fraction.size() > kMicrosDigits && fraction[kMicrosDigits] >= '5') ++micros;  // nearest µs, half up
  return seconds * kMicrosPerSecond + micros;
}

Result<RenderOptions> parseRenderOptions(std::span<const std::string_view> args) {
  RenderOptions o;
  Seen seen;
  std::optional<std::string_view> effectName;
  if (args.empty()) return Error{"no effect given (try --help)"};

  for (std::size_t n = 0; n < args.size(); ++n) {
    const std::string_view arg = args[n];
    if (arg == "--help" || arg == "-h") {
      o.mode = RenderMode::Help;
      return o;
    }
    if (arg == "--version") {
      o.mode = RenderMode::Version;
      return o;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::string_view name = arg;
      std::optional<std::string_view> value;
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
        value = args[++n];
      }
      if (auto applied = applyValue(*flag, *value, o); !applied) return applied.error();
      continue;
    }
    if (effectName) return Error{"more than one effect given (" + quoted(*effectName) + " and " + quoted(arg) + ")"};
    effectName = arg;
  }

  if (effectName) {
    o.effect = findEffect(*effectName);
    if (o.effect == nullptr) return Error{"unknown effect " + quoted(*effectName) + " (effects: " + effectNames() + ")"};
  }
  if (auto checked = checkCombination(seen, o, effectName.has_value()); !checked) return checked.error();
  return o;
}

std::string allPathFor(const std::string& dir, const Effect& effect) {
  std::string path = dir;
  if (!path.ends_with('/')) path += '/';
  return path + std::string(effect.name) + ".wav";
}

std::string renderUsage() {
  return "Usage:\n"
         "  speakerfx-render EFFECT [-o FILE.wav] [--events FILE.tsv] [--seed N] [--key-at SECONDS] [--rate HZ]\n"
         "                   [--speaker pc|ideal] [--volume PERCENT]\n"
         "  speakerfx-render --tone HZ --seconds S [-o FILE.wav] [--rate HZ] [--speaker ...] [--volume ...]\n"
         "  speakerfx-render --all DIR [--seed N] [--key-at SECONDS] [--rate HZ] [--speaker ...] [--volume ...]\n"
         "  speakerfx-render --help | --version\n"
         "\n"
         "Plays a sound effect on the reference machine, offline, into a 16-bit mono WAV file\n"
         "and optionally a trace of every operation it makes.\n"
         "\n"
         "Effects: " + effectNames() + "\n"
         "\n"
         "  -o FILE          the WAV file (default EFFECT.wav, or tone-HZ.wav for --tone;\n"
         "                   no WAV when only --events is given)\n"
         "  --events FILE    one tab-separated line per operation: time in us, operation, value;\n"
         "                   - writes to standard output\n"
         "  --seed N         the clock reads N seconds, so the effect seeds with N (0..65535;\n"
         "                   default: the real clock)\n"
         "  --key-at S       a key (Esc) is waiting from S seconds on (default: 5 for a looping\n"
         "                   effect; a one-shot effect plays to its end)\n"
         "  --rate HZ        sample rate, " + std::to_string(kMinSampleRateHz) + ".." + std::to_string(kMaxSampleRateHz) +
         " (default " + std::to_string(kDefaultSampleRateHz) + ")\n"
         "  --speaker MODEL  how the speaker is heard: pc, a small PC speaker in its case\n"
         "                   (default), or ideal, the band-limited square wave alone\n"
         "  --volume PERCENT the level as a share of the full one, 0..100 (default 100: the\n"
         "                   square at a quarter of full scale, so nothing ever clips)\n"
         "  --tone HZ        a plain tone of HZ (0..65535; 18 or less is silence) held for\n"
         "  --seconds S      S seconds\n"
         "  --all DIR        every effect into DIR/EFFECT.wav (DIR is created if missing)\n"
         "\n"
         "Files appear only when complete. Errors: one line on standard error, exit code 2.\n";
}

}  // namespace sfx
