// The renderer's command line: every accepted form and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "render/render_options.h"
#include "services/pc/typed_numbers.h"

namespace sfx {
namespace {

// Feeds argument lists, without the program's name, to parseRenderOptions() and compares the
// options or the error message that come back. Most tests are tables: each row goes through
// parse(), and joined() turns its arguments into a label for failures. The result is tested with
// ok() before its value or error is read, as only one of them is there. Smaller tests cover the
// helpers beside the parser, for seconds, output paths and the usage text.
Result<RenderOptions> parse(std::vector<std::string_view> args) {
  return parseRenderOptions(args);
}

// Puts a space after each argument, the last one too; the text only labels a failing row.
std::string joined(const std::vector<std::string_view>& args) {
  std::string text;
  for (auto a : args) text += std::string(a) + ' ';
  return text;
}

// ---------------------------------------------------------------------------
// Accepted forms.

struct ValidCase {
  std::vector<std::string_view> args;
  RenderMode mode;
  std::string_view effect;  // empty: none
  // Compared with soundPath; empty means that no sound file is to be named, as with --events alone
  // or with --all.
  std::optional<std::string> wav;
  // A dash is kept as typed and stands for standard output.
  std::optional<std::string> events;
  // Empty when no seed was given, which differs from a given seed of 0.
  std::optional<std::uint16_t> seed;
  // Empty when no key time was given; 0 is a key that is there from the start.
  std::optional<Micros> keyAtUs;
  // Rows that leave this out also check that the default rate is 48000 Hz.
  int rateHz = 48000;
};

TEST(RenderOptions, AcceptsEachForm) {
  const std::vector<ValidCase> cases = {
      {{"phone"}, RenderMode::Effect, "phone", "phone.wav", {}, {}, {}},
      {{"crash", "-o", "out/c.wav"}, RenderMode::Effect, "crash", "out/c.wav", {}, {}, {}},
      // --events alone: no WAV.
      {{"jungle", "--events", "j.tsv"}, RenderMode::Effect, "jungle", {}, "j.tsv", {}, {}},
      {{"jungle", "--events", "-"}, RenderMode::Effect, "jungle", {}, "-", {}, {}},
      {{"jungle", "--events", "-", "-o", "j.wav"}, RenderMode::Effect, "jungle", "j.wav", "-", {}, {}},
      {{"--seed", "0", "fried-egg"}, RenderMode::Effect, "fried-egg", "fried-egg.wav", {}, 0, {}},
      {{"fried-egg", "--seed", "65535"}, RenderMode::Effect, "fried-egg", "fried-egg.wav", {}, 65535, {}},
      {{"fried-egg", "--seed=7", "--key-at=1.5"}, RenderMode::Effect, "fried-egg", "fried-egg.wav", {}, 7, 1'500'000},
      {{"whoopie", "--key-at", "0"}, RenderMode::Effect, "whoopie", "whoopie.wav", {}, {}, 0},
      {{"whoopie", "--rate", "8000"}, RenderMode::Effect, "whoopie", "whoopie.wav", {}, {}, {}, 8000},
      {{"whoopie", "--rate", "192000"}, RenderMode::Effect, "whoopie", "whoopie.wav", {}, {}, {}, 192000},
      {{"--all", "dir", "--seed", "3", "--key-at", "2", "--rate", "22050"}, RenderMode::All, "", {}, {}, 3,
       2'000'000, 22050},
      {{"--help"}, RenderMode::Help, "", {}, {}, {}, {}},
      {{"phone", "-h"}, RenderMode::Help, "", {}, {}, {}, {}},
      {{"--version"}, RenderMode::Version, "", {}, {}, {}, {}},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    auto result = parse(c.args);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const RenderOptions& o = result.value();
    EXPECT_EQ(o.mode, c.mode);
    // For help and version only the mode counts. In the row with "phone" and -h an effect name is
    // given too, and whether it is kept is left open.
    if (c.mode == RenderMode::Help || c.mode == RenderMode::Version) continue;
    if (c.effect.empty())
      EXPECT_EQ(o.effect, nullptr);
    else
      EXPECT_EQ(o.effect, findEffect(c.effect));
    EXPECT_EQ(o.soundPath, c.wav);
    EXPECT_EQ(o.eventsPath, c.events);
    EXPECT_EQ(o.seed, c.seed);
    EXPECT_EQ(o.keyAtUs, c.keyAtUs);
    EXPECT_EQ(o.sampleRateHz, c.rateHz);
  }
}

TEST(RenderOptions, ToneTakesHertzSecondsAndADefaultName) {
  auto result = parse({"--tone", "440", "--seconds", "2.25"});
  ASSERT_TRUE(result.ok()) << result.error().message;
  const RenderOptions& o = result.value();
  EXPECT_EQ(o.mode, RenderMode::Tone);
  EXPECT_EQ(o.toneHz, 440);
  // The time is held in whole microseconds: 2.25 s is 2,250,000.
  EXPECT_EQ(o.toneUs, 2'250'000);
  // Without -o the file is named after the frequency.
  EXPECT_EQ(o.soundPath, "tone-440.wav");

  // The same options in the other order, so --seconds cannot be refused just because --tone has
  // not come yet. 0 Hz is a valid tone.
  result = parse({"--seconds", "1", "--tone", "0", "-o", "quiet.wav", "--rate", "44100"});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().toneHz, 0);
  EXPECT_EQ(result.value().soundPath, "quiet.wav");
  EXPECT_EQ(result.value().sampleRateHz, 44100);
}

TEST(RenderOptions, SpeakerAndVolumeInEveryMode) {
  struct Case {
    std::vector<std::string_view> args;
    VoiceSettings voice;
  };
  // The first row gives neither option and so fixes the defaults, the PC speaker at full volume.
  // The others use both ways of writing a value, with a space and with an equals sign, and both
  // ends of the volume range.
  const Case cases[] = {
      {{"phone"}, {SpeakerModel::Pc, 100}},
      {{"phone", "--speaker", "ideal"}, {SpeakerModel::Ideal, 100}},
      {{"phone", "--speaker=pc", "--volume=0"}, {SpeakerModel::Pc, 0}},
      {{"--tone", "440", "--seconds", "1", "--volume", "55"}, {SpeakerModel::Pc, 55}},
      {{"--all", "d", "--speaker", "ideal", "--volume", "100"}, {SpeakerModel::Ideal, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    auto result = parse(c.args);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value().voice.speaker, c.voice.speaker);
    EXPECT_EQ(result.value().voice.volumePercent, c.voice.volumePercent);
  }
  // The whole text has to be a number, so the percent sign in '50%' is refused. A value that
  // starts with a dash, such as '-1', is still taken as the option's value and then reported as
  // out of range.
  const std::pair<std::vector<std::string_view>, std::string_view> errors[] = {
      {{"phone", "--speaker", "tweeter"}, "--speaker: 'tweeter' is not a speaker (pc, ideal)"},
      {{"phone", "--volume", "101"}, "--volume: '101' is not a volume from 0 to 100"},
      {{"phone", "--volume", "-1"}, "--volume: '-1' is not a volume from 0 to 100"},
      {{"phone", "--volume", "50%"}, "--volume: '50%' is not a volume from 0 to 100"},
      {{"phone", "--volume", "1", "--volume", "2"}, "--volume given twice"},
  };
  for (const auto& [args, message] : errors) {
    auto result = parse(args);
    ASSERT_FALSE(result.ok()) << joined(args);
    // These messages must match in full, not just from the start.
    EXPECT_EQ(result.error().message, message);
  }
}

TEST(RenderOptions, EveryEffectIsKnownByName) {
  for (const Effect& e : kEffects) {
    auto result = parse({e.name});
    ASSERT_TRUE(result.ok()) << e.name;
    // The loop goes by reference so that &e is the address in the table, which the parsed option
    // must point to.
    EXPECT_EQ(result.value().effect, &e);
  }
}

TEST(RenderOptions, AllPathsGoInsideTheFolder) {
  // The indexes rely on the table's order: fried-egg is first and jungle ninth. With no format
  // given the extension is wav.
  EXPECT_EQ(allPathFor("out", kEffects[0]), "out/fried-egg.wav");
  // A folder that already ends in a slash gets no second one.
  EXPECT_EQ(allPathFor("out/", kEffects[8]), "out/jungle.wav");
}

// ---------------------------------------------------------------------------
// Seconds: plain decimals, rounded to the nearest microsecond.

TEST(RenderOptions, SecondsAreDecimalsRoundedToTheMicrosecond) {
  // Digits may be missing on one side of the point but not on both, so ".25" and "2." pass and "."
  // does not. "0.1234567" is 123,456.7 us and rounds to 123,457, and "1.9999996" carries into the
  // whole seconds. Signs, blanks and exponents are refused, and so is a number too large to hold,
  // which must not wrap round.
  const std::vector<std::pair<std::string_view, std::optional<Micros>>> cases = {
      {"0", 0},
      {"5", 5'000'000},
      {"1.5", 1'500'000},
      {".25", 250'000},
      {"2.", 2'000'000},
      {"007", 7'000'000},
      {"0.000001", 1},
      {"0.0000004", 0},
      {"0.0000005", 1},  // half rounds up
      {"1.9999996", 2'000'000},
      {"0.1234567", 123'457},
      {"3600", 3'600'000'000},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // The quotes in the failure text make an empty string or a stray blank visible.
  for (const auto& [text, us] : cases) EXPECT_EQ(parseSecondsUs(text), us) << "'" << text << "'";
}

// ---------------------------------------------------------------------------
// Refusals: one line naming what is wrong.

struct ErrorCase {
  std::vector<std::string_view> args;
  // How the message must begin; a row may leave out the rest, such as a long list of names.
  std::string_view message;
};

TEST(RenderOptions, RefusesEachMistakeWithOneClearLine) {
  // Many rows sit just outside a limit, such as 65536, 86400.000001, 7999 and 192001, while the
  // accepted forms above include 65535, 8000 and 192000. Rows with several options check
  // combinations whose parts are valid alone: -o p.opus is fine at the default 48000 Hz but not at
  // 44100 Hz.
  const std::vector<ErrorCase> cases = {
      {{}, "no effect given (try --help)"},
      {{"--seed", "1"}, "no effect given (try --help)"},
      {{"boiled-egg"}, "unknown effect 'boiled-egg' (effects: fried-egg, low-noise, white-noise, chopper, zombies, "
                       "whoopie, phone, crash, jungle)"},
      {{"Phone"}, "unknown effect 'Phone'"},
      {{"phone", "crash"}, "more than one effect given ('phone' and 'crash')"},
      {{"phone", "--loud"}, "unknown option '--loud' (try --help)"},
      {{"phone", "-x"}, "unknown option '-x' (try --help)"},
      {{"phone", "--loud=3"}, "unknown option '--loud' (try --help)"},
      {{"phone", "-o"}, "-o needs a value"},
      {{"phone", "--seed"}, "--seed needs a value"},
      {{"phone", "-o", ""}, "-o: empty file name"},
      {{"phone", "--events", ""}, "--events: empty file name"},
      {{"phone", "--seed", "65536"}, "--seed: '65536' is not a number from 0 to 65535"},
      {{"phone", "--seed", "-1"}, "--seed: '-1' is not a number from 0 to 65535"},
      {{"phone", "--seed", "12abc"}, "--seed: '12abc' is not a number from 0 to 65535"},
      {{"phone", "--seed", ""}, "--seed: '' is not a number from 0 to 65535"},
      {{"phone", "--seed", "1.5"}, "--seed: '1.5' is not a number from 0 to 65535"},
      {{"phone", "--seed", "1", "--seed", "2"}, "--seed given twice"},
      {{"phone", "--key-at", "-1"}, "--key-at: '-1' is not a time from 0 to 86400 seconds"},
      {{"phone", "--key-at", "nan"}, "--key-at: 'nan' is not a time from 0 to 86400 seconds"},
      {{"phone", "--key-at", "inf"}, "--key-at: 'inf' is not a time from 0 to 86400 seconds"},
      {{"phone", "--key-at", "86400.000001"}, "--key-at: '86400.000001' is not a time from 0 to 86400 seconds"},
      {{"phone", "--key-at", "1e9"}, "--key-at: '1e9' is not a time from 0 to 86400 seconds"},
      {{"phone", "--rate", "7999"}, "--rate: '7999' is not a rate from 8000 to 192000 Hz"},
      {{"phone", "--rate", "192001"}, "--rate: '192001' is not a rate from 8000 to 192000 Hz"},
      {{"phone", "--rate", "48k"}, "--rate: '48k' is not a rate from 8000 to 192000 Hz"},
      {{"--tone", "65536", "--seconds", "1"}, "--tone: '65536' is not a frequency from 0 to 65535 Hz"},
      {{"--tone", "-5", "--seconds", "1"}, "--tone: '-5' is not a frequency from 0 to 65535 Hz"},
      {{"--tone", "440"}, "--tone needs --seconds"},
      {{"--seconds", "1"}, "--seconds needs --tone"},
      {{"phone", "--seconds", "1"}, "--seconds needs --tone"},
      {{"--tone", "440", "--seconds", "x"}, "--seconds: 'x' is not a time from 0 to 86400 seconds"},
      {{"--tone", "440", "--seconds", "1", "--events", "t.tsv"}, "--events cannot be used with --tone"},
      {{"--tone", "440", "--seconds", "1", "--seed", "1"}, "--seed cannot be used with --tone"},
      {{"--tone", "440", "--seconds", "1", "--key-at", "1"}, "--key-at cannot be used with --tone"},
      {{"phone", "--tone", "440", "--seconds", "1"}, "give only one of EFFECT, --tone and --all"},
      {{"phone", "--all", "dir"}, "give only one of EFFECT, --tone and --all"},
      {{"--all", "dir", "--tone", "440", "--seconds", "1"}, "give only one of EFFECT, --tone and --all"},
      {{"--all", "dir", "-o", "x.wav"}, "-o cannot be used with --all"},
      {{"--all", "dir", "--events", "x.tsv"}, "--events cannot be used with --all"},
      {{"--all", ""}, "--all: empty file name"},
      {{"phone", "-o", "-", "--events", "-"}, "-o - and --events - both name standard output"},
      // Formats and sample sizes.
      {{"phone", "-o", "p.mp3"}, "-o: cannot tell the format of 'p.mp3' from its name (wav, flac, ogg, opus, aiff, "
                                 "au, raw); give --format"},
      {{"phone", "-o", "p"}, "-o: cannot tell the format of 'p' from its name"},
      {{"phone", "-o", ".wav"}, "-o: cannot tell the format of '.wav' from its name"},
      {{"phone", "--format", "mp3"}, "--format: 'mp3' is not a format (wav, flac, ogg, opus, aiff, au, raw)"},
      {{"phone", "--format", "WAV"}, "--format: 'WAV' is not a format"},
      {{"phone", "--bits", "8"}, "--bits: '8' is not a sample size (16, 24, 32f)"},
      {{"phone", "--bits", "32"}, "--bits: '32' is not a sample size (16, 24, 32f)"},
      {{"phone", "-o", "p.flac", "--bits", "32f"}, "--bits: flac takes 16 or 24"},
      {{"phone", "-o", "p.ogg", "--bits", "16"}, "--bits: ogg is compressed and takes no sample size"},
      {{"--all", "d", "--format", "opus", "--bits", "24"}, "--bits: opus is compressed and takes no sample size"},
      {{"phone", "-o", "p.opus", "--rate", "44100"}, "--rate: opus takes 8000, 12000, 16000, 24000 or 48000 Hz"},
      {{"--tone", "1", "--seconds", "1", "--format", "opus", "--rate", "22050"}, "--rate: opus takes"},
      {{"phone", "--format", "wav", "--format", "au"}, "--format given twice"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    auto result = parse(c.args);
    // Stops the test if the arguments were accepted, because there is then no error to read below.
    ASSERT_TRUE(!result.ok());
    const std::string& message = result.error().message;
    // "unknown effect 'Phone'" is enough here, since the row before it spells out the list that
    // follows.
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    // The message must hold no line break at all, not even a closing one.
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

TEST(RenderOptions, UsageShowsEveryFormEffectAndFormatInSeventyNineColumns) {
  const std::string usage = renderUsage();
  // Each piece must appear exactly as written, spaces included, so rewording the usage text means
  // changing this list too.
  for (std::string_view form : {"EFFECT [-o FILE|-] [--events FILE.tsv] [--seed N]", "--tone HZ --seconds S [-o FILE|-]",
                                "--all DIR", "-h | --help | --version", "--format NAME", "--bits 16|24|32f", "--quiet"})
    EXPECT_NE(usage.find(form), std::string::npos) << form;
  for (const Effect& e : kEffects) EXPECT_NE(usage.find(e.name), std::string::npos) << e.name;
  // Looks for the list just as formatNames() builds it, so a format added there must show up in
  // the usage text.
  EXPECT_NE(usage.find(formatNames()), std::string::npos);
  std::size_t start = 0;
  // Walks from one line break to the next. In "ab\ncde\n" the first line runs from 0 to 2 and the
  // second from 3 to 6, giving lengths 2 and 3; the break itself is not counted, so 79 passes and
  // 80 fails.
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
}

// The format comes from --format, else from the extension in any case, and
// names the default files; the sample size and the quiet flag ride along.
TEST(RenderOptions, FormatFromTheNameOrTheFlag) {
  struct Case {
    std::vector<std::string_view> args;
    SoundFormat format;
    SampleBits bits;
    // The path as typed, with its capitals and its own extension, or else the default name.
    std::optional<std::string> sound;
  };
  // --format wins over the extension but does not rename the file, so p.wav can hold FLAC. Only
  // the last part of the path is searched for an extension: "dir.x/p.ogg" is Ogg. A dash and
  // /dev/null have no extension, yet they fall back to WAV where a plain "p" is refused.
  const Case cases[] = {
      {{"phone"}, SoundFormat::Wav, SampleBits::Int16, "phone.wav"},
      {{"phone", "-o", "p.FLAC"}, SoundFormat::Flac, SampleBits::Int16, "p.FLAC"},
      {{"phone", "-o", "dir.x/p.ogg"}, SoundFormat::Ogg, SampleBits::Int16, "dir.x/p.ogg"},
      {{"phone", "-o", "p.opus"}, SoundFormat::Opus, SampleBits::Int16, "p.opus"},
      {{"phone", "-o", "p.aif", "--bits", "24"}, SoundFormat::Aiff, SampleBits::Int24, "p.aif"},
      {{"phone", "-o", "p.aiff", "--bits=32f"}, SoundFormat::Aiff, SampleBits::Float32, "p.aiff"},
      {{"phone", "-o", "p.au"}, SoundFormat::Au, SampleBits::Int16, "p.au"},
      {{"phone", "-o", "p.raw", "--bits", "24"}, SoundFormat::Raw, SampleBits::Int24, "p.raw"},
      {{"phone", "-o", "p.data", "--format", "raw"}, SoundFormat::Raw, SampleBits::Int16, "p.data"},
      {{"phone", "-o", "p.wav", "--format", "flac"}, SoundFormat::Flac, SampleBits::Int16, "p.wav"},
      {{"phone", "--format", "flac"}, SoundFormat::Flac, SampleBits::Int16, "phone.flac"},
      {{"phone", "-o", "-"}, SoundFormat::Wav, SampleBits::Int16, "-"},
      {{"phone", "-o", "/dev/null"}, SoundFormat::Wav, SampleBits::Int16, "/dev/null"},
      {{"phone", "-o", "/dev/null", "--format", "flac"}, SoundFormat::Flac, SampleBits::Int16, "/dev/null"},
      {{"phone", "-o", "-", "--format", "au", "--bits", "32f"}, SoundFormat::Au, SampleBits::Float32, "-"},
      {{"--tone", "440", "--seconds", "1", "--format", "opus"}, SoundFormat::Opus, SampleBits::Int16, "tone-440.opus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    auto result = parse(c.args);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value().format, c.format);
    EXPECT_EQ(result.value().bits, c.bits);
    EXPECT_EQ(result.value().soundPath, c.sound);
    // No row asks for quiet, so this checks that it is off by default.
    EXPECT_FALSE(result.value().quiet);
  }
  // The short -q goes along with --all here; the long spelling is tried on a single effect below.
  auto all = parse({"--all", "d", "--format", "au", "-q"});
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all.value().quiet);
  // With --all there is no single output path, so the chosen format has to be passed on for the
  // extension to follow it.
  EXPECT_EQ(allPathFor("d", kEffects[0], all.value().format), "d/fried-egg.au");
  EXPECT_TRUE(parse({"phone", "--quiet"}).value().quiet);
}

}  // namespace
}  // namespace sfx
