// The terminal program's command line.
#include "services/live/internal/program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sfx {
namespace {

// Forwards a braced list of literals as a vector, so each case can be written like a command line.
Result<ProgramOptions> parse(std::vector<std::string_view> args) { return parseProgramOptions(args); }

TEST(ProgramOptions, TakesTheVoiceAndAsksForHelpOrVersion) {
  struct Case {
    std::vector<std::string_view> args;
    ProgramMode mode;
    SpeakerModel speaker;
    int volumePercent;
  };
  // A value may follow its option or be joined with '='. Options before -h still count, so the
  // volume stays 5. --version ends the reading: the word after it would otherwise be refused as an
  // unexpected argument.
  const Case cases[] = {
      {{}, ProgramMode::Menu, SpeakerModel::Pc, 100},
      {{"--speaker", "ideal"}, ProgramMode::Menu, SpeakerModel::Ideal, 100},
      {{"--volume=30", "--speaker=pc"}, ProgramMode::Menu, SpeakerModel::Pc, 30},
      {{"--volume", "0"}, ProgramMode::Menu, SpeakerModel::Pc, 0},
      {{"--help"}, ProgramMode::Help, SpeakerModel::Pc, 100},
      {{"--volume", "5", "-h"}, ProgramMode::Help, SpeakerModel::Pc, 5},
      {{"--version", "stray"}, ProgramMode::Version, SpeakerModel::Pc, 100},
  };
  for (const Case& c : cases) {
    auto result = parse(c.args);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value().mode, c.mode);
    EXPECT_EQ(result.value().voice.speaker, c.speaker);
    EXPECT_EQ(result.value().voice.volumePercent, c.volumePercent);
  }
}

TEST(ProgramOptions, RefusesEachMistakeWithOneLine) {
  // An unknown option is named without its '=' part, so --loud=1 is reported as '--loud'. An empty
  // volume is an error and not zero, and repeating an option is refused instead of letting the
  // last one win.
  const std::pair<std::vector<std::string_view>, std::string_view> cases[] = {
      {{"phone"}, "unexpected argument 'phone' (try --help)"},
      {{"-"}, "unexpected argument '-' (try --help)"},
      {{"--loud"}, "unknown option '--loud' (try --help)"},
      {{"-v"}, "unknown option '-v' (try --help)"},
      {{"--loud=1"}, "unknown option '--loud' (try --help)"},
      {{"--speaker"}, "--speaker needs a value"},
      {{"--speaker", "horn"}, "--speaker: 'horn' is not a speaker (pc, ideal)"},
      {{"--volume", "100.5"}, "--volume: '100.5' is not a volume from 0 to 100"},
      {{"--volume", ""}, "--volume: '' is not a volume from 0 to 100"},
      {{"--speaker", "pc", "--speaker", "ideal"}, "--speaker given twice"},
  };
  for (const auto& [args, message] : cases) {
    auto result = parse(args);
    // Stops here if parsing succeeded, since there would be no error to read on the next line.
    ASSERT_FALSE(result.ok()) << message;
    EXPECT_EQ(result.error().message, message);
  }
}

TEST(ProgramOptions, UsageNamesEveryOptionInSeventyNineColumns) {
  const std::string usage = programUsage();
  for (std::string_view option : {"--speaker pc|ideal", "--volume PERCENT", "-h", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  std::size_t start = 0;
  // Steps from one newline to the next; end - start leaves the newline out, so a line of exactly
  // 79 characters passes. A failure prints the line that is too long.
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
}

}  // namespace
}  // namespace sfx
