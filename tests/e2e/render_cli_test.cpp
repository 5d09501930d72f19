// speakerfx-render as a user runs it: exit codes, messages, and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "read_file.h"
#include "run_process.h"
#include "temp_dir.h"
#include "version.h"
#include "wav_reader.h"

namespace {

namespace fs = std::filesystem;

struct RenderRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += a + ' ';
  return text;
}

// Runs the renderer in `cwd` with no standard input, collecting both output streams.
RenderRun runRender(const std::vector<std::string>& args, const fs::path& cwd) {
  sfx::test::ProcessOptions options;
  options.argv = {SPEAKERFX_RENDER_BIN};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  const sfx::test::ProcessResult r = sfx::test::runProcess(options);
  if (!r.status) ADD_FAILURE() << SPEAKERFX_RENDER_BIN << " " << joined(args) << "did not end in time";
  return RenderRun{r.status.value_or(-1), r.out, r.err};
}

std::string contents(const fs::path& p) { return sfx::test::readFile(p); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A WAV file as this program writes it: 16-bit mono at the rate, sizes filled in.
::testing::AssertionResult isWav(const fs::path& p, std::uint32_t rateHz) {
  const std::optional<sfx::test::WavContents> wav = sfx::test::readWav(p);
  if (!wav) return ::testing::AssertionFailure() << p << " has " << contents(p).size() << " bytes";
  const sfx::test::WavHeader& h = wav->header;
  if (h.riffTag != "RIFF" || h.waveTag != "WAVE" || h.fmtTag != "fmt " || h.dataTag != "data")
    return ::testing::AssertionFailure() << p << " has no WAV header";
  if (h.rateHz != rateHz) return ::testing::AssertionFailure() << p << " rate " << h.rateHz;
  if (h.dataBytes != wav->fileBytes - 44 || h.riffBytes != wav->fileBytes - 8)
    return ::testing::AssertionFailure() << p << " sizes do not match its length";
  return ::testing::AssertionSuccess();
}

std::uint32_t wavSamples(const fs::path& p) { return sfx::test::readWav(p).value().header.dataBytes / 2; }

class RenderCli : public ::testing::Test {
 protected:
  RenderRun run(const std::vector<std::string>& args) { return runRender(args, dir_.path()); }

  // Every name in the folder, recursively, sorted.
  std::vector<std::string> listing() const { return dir_.allNames(); }

  const sfx::test::TempDir dir_{"render_cli_test"};
};

// ---------------------------------------------------------------------------
// Errors: exit code 2, one line on standard error, nothing written.

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;  // what the line says after the program name
};

TEST_F(RenderCli, EachErrorIsOneLineAndExitCodeTwoAndLeavesNoFile) {
  std::ofstream(dir_ / "plain") << "a file, not a folder\n";
  const std::vector<ErrorCase> cases = {
      {{}, "no effect given"},
      {{"boiled-egg"}, "unknown effect 'boiled-egg'"},
      {{"phone", "--loudness", "3"}, "unknown option '--loudness'"},
      {{"phone", "--seed", "65536"}, "--seed: '65536' is not a number"},
      {{"phone", "--seed", "x"}, "--seed: 'x' is not a number"},
      {{"phone", "--seed"}, "--seed needs a value"},
      {{"phone", "--key-at", "-1"}, "--key-at: '-1' is not a time"},
      {{"phone", "--key-at", "inf"}, "--key-at: 'inf' is not a time"},
      {{"phone", "--key-at", "1e100"}, "--key-at: '1e100' is not a time"},
      {{"phone", "--rate", "4000"}, "--rate: '4000' is not a rate"},
      {{"--tone", "70000", "--seconds", "1"}, "--tone: '70000' is not a frequency"},
      {{"--tone", "440"}, "--tone needs --seconds"},
      {{"phone", "--all", "out"}, "give only one of EFFECT, --tone and --all"},
      {{"phone", "-o", "missing/p.wav"}, "cannot write 'missing/p.wav'"},
      {{"phone", "--events", "missing/p.tsv"}, "cannot write 'missing/p.tsv'"},
      // The WAV could be written, the trace not: neither appears.
      {{"phone", "-o", "p.wav", "--events", "missing/p.tsv"}, "cannot write 'missing/p.tsv'"},
      {{"phone", "-o", "."}, "cannot write '.'"},
      {{"--tone", "440", "--seconds", "1", "-o", "missing/t.wav"}, "cannot write 'missing/t.wav'"},
      {{"--all", "plain"}, "cannot create 'plain'"},
      {{"--all", "plain/sub"}, "cannot create 'plain/sub'"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const RenderRun r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("speakerfx-render: " + c.message)) << r.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"plain"});
  }
}

// ---------------------------------------------------------------------------
// Writing.

TEST_F(RenderCli, AnEffectGoesToItsNameInTheCurrentFolder) {
  const RenderRun r = run({"phone", "--seed", "1", "--key-at", "0.5"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listing(), std::vector<std::string>{"phone.wav"});
  EXPECT_TRUE(isWav(dir_ / "phone.wav", 48000));
  // Half a second and a little: the key is seen at the next key test, at most
  // one 45 ms ring later.
  EXPECT_GE(wavSamples(dir_ / "phone.wav"), 24000u);
  EXPECT_LE(wavSamples(dir_ / "phone.wav"), 24000u + 45 * 48 + 64);
}

TEST_F(RenderCli, EventsToStandardOutputAloneWriteNoWav) {
  const RenderRun r = run({"crash", "--seed", "7", "--events", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(listing().empty());
  const std::vector<std::string> trace = lines(r.out);
  ASSERT_GT(trace.size(), 100u);
  EXPECT_EQ(trace[0], "0\ttime\t7");
  EXPECT_EQ(trace[1], "0\tsrand\t7");
  EXPECT_EQ(trace.back().substr(trace.back().find('\t')), "\tnosound\t-");
  for (const std::string& line : trace) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
}

TEST_F(RenderCli, TheTraceIsTheSameInAFileAndOnStandardOutput) {
  const RenderRun toFile = run({"jungle", "--seed", "3", "--key-at", "1", "--events", "j.tsv", "-o", "j.wav", "--rate", "8000"});
  EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(listing(), (std::vector<std::string>{"j.tsv", "j.wav"}));
  EXPECT_TRUE(isWav(dir_ / "j.wav", 8000));
  const RenderRun toStdout = run({"jungle", "--seed", "3", "--key-at", "1", "--events", "-"});
  EXPECT_EQ(toStdout.exitCode, 0);
  EXPECT_EQ(contents(dir_ / "j.tsv"), toStdout.out);
  EXPECT_EQ(lines(toStdout.out).back().substr(lines(toStdout.out).back().find('\t')), "\tgetch\t27");
}

TEST_F(RenderCli, WithoutASeedTheClockIsTheRealOne) {
  const auto before = static_cast<long long>(std::time(nullptr));
  const RenderRun r = run({"crash", "--events", "-"});
  const auto after = static_cast<long long>(std::time(nullptr));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string first = lines(r.out).at(0);
  ASSERT_TRUE(first.starts_with("0\ttime\t")) << first;
  const long long seconds = std::stoll(first.substr(7));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST_F(RenderCli, AllWritesNineFilesIntoANewFolder) {
  const RenderRun r = run({"--all", "out/effects", "--seed", "11", "--key-at", "0.25", "--rate", "8000"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const std::vector<std::string> expected = {"out",
                                             "out/effects",
                                             "out/effects/chopper.wav",
                                             "out/effects/crash.wav",
                                             "out/effects/fried-egg.wav",
                                             "out/effects/jungle.wav",
                                             "out/effects/low-noise.wav",
                                             "out/effects/phone.wav",
                                             "out/effects/white-noise.wav",
                                             "out/effects/whoopie.wav",
                                             "out/effects/zombies.wav"};
  EXPECT_EQ(listing(), expected);
  for (std::size_t n = 2; n < expected.size(); ++n) EXPECT_TRUE(isWav(dir_ / expected[n], 8000));
  // The one-shots were cut short by the key at 0.25 s too.
  EXPECT_LT(wavSamples(dir_ / "out/effects/crash.wav"), 8000u / 2);
}

TEST_F(RenderCli, ToneHasADefaultNameAndItsLength) {
  const RenderRun r = run({"--tone", "440", "--seconds", "0.5", "--rate", "22050"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(listing(), std::vector<std::string>{"tone-440.wav"});
  EXPECT_TRUE(isWav(dir_ / "tone-440.wav", 22050));
  EXPECT_GE(wavSamples(dir_ / "tone-440.wav"), 11025u);
  EXPECT_LE(wavSamples(dir_ / "tone-440.wav"), 11025u + 64);
}

TEST_F(RenderCli, AFailedRunLeavesAnExistingFileAlone) {
  std::ofstream(dir_ / "phone.wav") << "keep me";
  const RenderRun r = run({"phone", "--events", "missing/p.tsv", "-o", "phone.wav"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(listing(), std::vector<std::string>{"phone.wav"});
  EXPECT_EQ(contents(dir_ / "phone.wav"), "keep me");
}

TEST_F(RenderCli, HelpAndVersion) {
  const RenderRun help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("speakerfx-render EFFECT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--tone HZ --seconds S"), std::string::npos);
  EXPECT_NE(help.out.find("--all DIR"), std::string::npos);
  EXPECT_NE(help.out.find("low-noise"), std::string::npos);

  const RenderRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("speakerfx-render ") + SPEAKERFX_VERSION + "\n");
  EXPECT_TRUE(listing().empty());
}

}  // namespace
