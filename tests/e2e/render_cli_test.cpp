// speakerfx-render as a user runs it: exit codes, messages, and the files it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "read_file.h"
#include "run_process.h"
#include "temp_dir.h"
#include "version.h"
#include "wav_reader.h"

namespace {

namespace fs = std::filesystem;

// The exit code stays at -1 when a run gave no status, which matches neither the 0 nor the 2 the
// tests expect.
struct RenderRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Each argument is followed by a space, the last one too, so a message can go on directly after
// it.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += a + ' ';
  return text;
}

// Runs `program` (the renderer by default) in `cwd` with no standard input,
// collecting both output streams; `stdoutPath` sends standard output there instead.
RenderRun runRender(const std::vector<std::string>& args, const fs::path& cwd,
                    const std::string& program = SPEAKERFX_RENDER_BIN,
                    const std::optional<fs::path>& stdoutPath = std::nullopt) {
  sfx::test::ProcessOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  options.stdoutPath = stdoutPath;
  const sfx::test::ProcessResult r = sfx::test::runProcess(options);
  // A run without a status is recorded with ADD_FAILURE because the ASSERT macros return without a
  // value and cannot be used in a function that returns one. The caller then goes on with exit
  // code -1.
  if (!r.status) ADD_FAILURE() << program << " " << joined(args) << "did not end in time";
  return RenderRun{r.status.value_or(-1), r.out, r.err};
}

std::string contents(const fs::path& p) { return sfx::test::readFile(p); }

// A final newline adds no empty entry: "a\nb\n" gives two lines. So back() is the last line of a
// trace, not the nothing after it.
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
  // Both sizes are checked against the real length: the data size is everything after the header,
  // and the RIFF size everything after its own tag and size field, 8 bytes less than the file. A
  // file cut short, or with anything after the samples, fails here.
  if (h.dataBytes != wav->fileBytes - sfx::test::kWavHeaderBytes || h.riffBytes != wav->fileBytes - 8)
    return ::testing::AssertionFailure() << p << " sizes do not match its length";
  return ::testing::AssertionSuccess();
}

// The samples the header announces; none when there is no header.
std::uint32_t wavSamples(const fs::path& p) {
  const std::optional<sfx::test::WavContents> wav = sfx::test::readWav(p);
  // Two bytes make one 16-bit mono sample. An unreadable file counts as 0 samples, which passes
  // any upper bound, so an upper bound needs a lower bound or isWav beside it.
  return wav ? wav->header.dataBytes / 2 : 0;
}

// GoogleTest builds a new fixture for each test, so each has its own folder. The renderer is
// started inside it, and relative names on its command line land where listing can see them.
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

// The cases run one after another in the same folder, so a file left by one of them would also
// fail the listing of those that follow.
TEST_F(RenderCli, EachErrorIsOneLineAndExitCodeTwoAndLeavesNoFile) {
  // This regular file stands in the way of the two --all cases, which cannot make a folder of it
  // or below it, and is the one name the listing may show.
  std::ofstream(dir_ / "plain") << "a file, not a folder\n";
  // The longest times quoted follow from 32-bit sizes: 2^32 bytes at 48000 samples of 2 bytes a
  // second last 44739.2 s in aiff, and at 192000 samples of 3 bytes a second 7456.5 s in au.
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
      {{"phone", "-o", ".", "--format", "wav"}, "cannot write '.'"},
      {{"phone", "-o", "p.mp3"}, "-o: cannot tell the format of 'p.mp3' from its name (wav, flac, ogg, opus, aiff"},
      {{"phone", "-o", "p.flac", "--bits", "32f"}, "--bits: flac takes 16 or 24"},
      {{"phone", "-o", "-", "--events", "-"}, "-o - and --events - both name standard output"},
      // The format's limit, in seconds, before anything is rendered.
      {{"--tone", "440", "--seconds", "50000", "-o", "t.aiff"},
       "too long for aiff: the sound lasts 50000.0 s, and an aiff file at 48000 Hz holds at most 44739.2 s"},
      // Said at once, though a day of fried-egg takes a while to measure.
      {{"fried-egg", "--key-at", "86400", "-o", "f.aiff"}, "too long for aiff: the sound lasts 86400.0 s"},
      {{"--all", "out", "--key-at", "50000", "--format", "au"}, "fried-egg: too long for au"},
      {{"--tone", "440", "--seconds", "20000", "--rate", "192000", "-o", "t.au", "--bits", "24"},
       "too long for au: the sound lasts 20000.0 s, and an au file at 192000 Hz holds at most 7456.5 s"},
      {{"--tone", "440", "--seconds", "1", "-o", "missing/t.wav"}, "cannot write 'missing/t.wav'"},
      {{"--all", "plain"}, "cannot create 'plain'"},
      {{"--all", "plain/sub"}, "cannot create 'plain/sub'"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const RenderRun r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // This has to come before the newline check: for an empty string find gives npos and size() -
    // 1 wraps round to the same value, so the comparison would hold.
    ASSERT_FALSE(r.err.empty());
    // The first newline is also the last character, which makes the message exactly one complete
    // line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // Only the beginning is compared, so a case may stop early, as the one for p.mp3 does in the
    // middle of the list of formats.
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
  // The upper bound is 24000 samples for the half second, 45 ms at 48 samples each (2160) for the
  // ring, and 64 to spare: 26224.
  EXPECT_LE(wavSamples(dir_ / "phone.wav"), 24000u + 45 * 48 + 64);
}

TEST_F(RenderCli, EventsToStandardOutputAloneWriteNoWav) {
  const RenderRun r = run({"crash", "--seed", "7", "--events", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(listing().empty());
  const std::vector<std::string> trace = lines(r.out);
  // This stops the test before trace[0], trace[1] and back() would read from an empty list.
  ASSERT_GT(trace.size(), 100u);
  EXPECT_EQ(trace[0], "0\ttime\t7");
  EXPECT_EQ(trace[1], "0\tsrand\t7");
  // The cut at the first tab drops the leading number, which is not fixed here, and leaves the
  // event and its value to compare.
  EXPECT_EQ(trace.back().substr(trace.back().find('\t')), "\tnosound\t-");
  // Two tabs on a line mean three columns.
  for (const std::string& line : trace) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
}

TEST_F(RenderCli, TheTraceIsTheSameInAFileAndOnStandardOutput) {
  const RenderRun toFile = run({"jungle", "--seed", "3", "--key-at", "1", "--events", "j.tsv", "-o", "j.wav", "--rate", "8000"});
  EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(listing(), (std::vector<std::string>{"j.tsv", "j.wav"}));
  EXPECT_TRUE(isWav(dir_ / "j.wav", 8000));
  // This run repeats the effect, seed and key time but not the rate, so the comparison also
  // requires that the trace does not depend on the output's sample rate.
  const RenderRun toStdout = run({"jungle", "--seed", "3", "--key-at", "1", "--events", "-"});
  EXPECT_EQ(toStdout.exitCode, 0);
  EXPECT_EQ(contents(dir_ / "j.tsv"), toStdout.out);
  EXPECT_EQ(lines(toStdout.out).back().substr(lines(toStdout.out).back().find('\t')), "\tgetch\t27");
}

TEST_F(RenderCli, WithoutASeedTheClockIsTheRealOne) {
  // The clock is read on both sides of the run. The program's own reading, in whole seconds like
  // these, has to fall between them, however long the run takes.
  const auto before = static_cast<long long>(std::time(nullptr));
  const RenderRun r = run({"crash", "--events", "-"});
  const auto after = static_cast<long long>(std::time(nullptr));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // at(0) throws if there is no output, which fails the test, where [0] would be undefined
  // behaviour.
  const std::string first = lines(r.out).at(0);
  ASSERT_TRUE(first.starts_with("0\ttime\t")) << first;
  // The prefix just checked, "0\ttime\t", is 7 characters long, so the number starts at index 7.
  const long long seconds = std::stoll(first.substr(7));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

// Neither out nor out/effects exists beforehand, so the program has to create both levels.
TEST_F(RenderCli, AllWritesNineFilesIntoANewFolder) {
  const RenderRun r = run({"--all", "out/effects", "--seed", "11", "--key-at", "0.25", "--rate", "8000"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // The order matters, because the sorted listing is compared as a whole: the two folders come
  // first, then the nine effects by name.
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
  // Counting starts at 2 to pass over the two folders. This also shows that crash.wav is readable
  // before its length gets only an upper bound, 4000 samples or half a second at 8000 Hz.
  for (std::size_t n = 2; n < expected.size(); ++n) EXPECT_TRUE(isWav(dir_ / expected[n], 8000));
  // The one-shots were cut short by the key at 0.25 s too.
  EXPECT_LT(wavSamples(dir_ / "out/effects/crash.wav"), 8000u / 2);
}

TEST_F(RenderCli, ToneHasADefaultNameAndItsLength) {
  const RenderRun r = run({"--tone", "440", "--seconds", "0.5", "--rate", "22050"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(listing(), std::vector<std::string>{"tone-440.wav"});
  EXPECT_TRUE(isWav(dir_ / "tone-440.wav", 22050));
  // Half a second at 22050 Hz is 11025 samples; the sound may run over by up to 64 but may not
  // fall short.
  EXPECT_GE(wavSamples(dir_ / "tone-440.wav"), 11025u);
  EXPECT_LE(wavSamples(dir_ / "tone-440.wav"), 11025u + 64);
}

TEST_F(RenderCli, AFailedRunLeavesAnExistingFileAlone) {
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // the program starts.
  std::ofstream(dir_ / "phone.wav") << "keep me";
  // The WAV path is good and only the trace's path fails, so the run has a valid target it could
  // have replaced by mistake.
  const RenderRun r = run({"phone", "--events", "missing/p.tsv", "-o", "phone.wav"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(listing(), std::vector<std::string>{"phone.wav"});
  EXPECT_EQ(contents(dir_ / "phone.wav"), "keep me");
}

// Each extension picks its format; the header says so and the length.
TEST_F(RenderCli, TheExtensionPicksTheFormat) {
  // Ogg and Opus files share the container mark OggS, so this table cannot tell the two apart; the
  // searches for the codec names after the loop do.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c.wav", "RIFF"}, {"c.WAV", "RIFF"}, {"c.flac", "fLaC"}, {"c.ogg", "OggS"},
      {"c.opus", "OggS"}, {"c.aiff", "FORM"}, {"c.aif", "FORM"}, {"c.au", ".snd"},
  };
  for (const auto& [name, magic] : cases) {
    SCOPED_TRACE(name);
    const RenderRun r = run({"chopper", "--seed", "2", "--key-at", "0.5", "-o", name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(contents(dir_ / name).substr(0, 4), magic);
    fs::remove(dir_ / name);
  }
  // The comma operator finishes the run before contents reads the file. The exit code is dropped
  // here, so the search for the codec's name has to catch a failure.
  const std::string vorbis = (run({"chopper", "--key-at", "0.1", "-o", "v.ogg"}), contents(dir_ / "v.ogg"));
  EXPECT_NE(vorbis.find("vorbis"), std::string::npos);
  const std::string opus = (run({"chopper", "--key-at", "0.1", "-o", "o.opus"}), contents(dir_ / "o.opus"));
  EXPECT_NE(opus.find("OpusHead"), std::string::npos);
  // Raw is the samples alone: as many as the WAV file holds.
  ASSERT_EQ(run({"chopper", "--seed", "2", "--key-at", "0.5", "-o", "c.raw", "--bits", "24"}).exitCode, 0);
  ASSERT_EQ(run({"chopper", "--seed", "2", "--key-at", "0.5", "-o", "c.wav"}).exitCode, 0);
  // At 24 bits a raw sample takes 3 bytes, so 24000 samples would make 72000 bytes. The WAV run
  // has the same seed and key time and so the same number of samples; its own width is 16 bits,
  // which is why samples are compared and not file sizes.
  EXPECT_EQ(fs::file_size(dir_ / "c.raw"), 3 * std::uint64_t{wavSamples(dir_ / "c.wav")});
}

// Standard output gets the WAV file itself, its sizes true from the first byte.
TEST_F(RenderCli, StandardOutputTakesTheWholeFile) {
  // The fixed seed and key time are what allow a comparison byte for byte with the later runs;
  // without --seed the effect would start from the real clock.
  const RenderRun toFile = run({"chopper", "--seed", "4", "--key-at", "1.5", "-o", "c.wav"});
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  const RenderRun toPipe = run({"chopper", "--seed", "4", "--key-at", "1.5", "-o", "-"});
  ASSERT_EQ(toPipe.exitCode, 0) << toPipe.err;
  EXPECT_EQ(toPipe.err, "");
  EXPECT_EQ(toPipe.out, contents(dir_ / "c.wav"));
  const RenderRun flac = run({"--tone", "440", "--seconds", "0.5", "-o", "-", "--format", "flac"});
  ASSERT_EQ(flac.exitCode, 0) << flac.err;
  EXPECT_EQ(flac.out.substr(0, 4), "fLaC");
  // The trace and the sound side by side.
  const RenderRun both = run({"chopper", "--seed", "4", "--key-at", "1.5", "-o", "-", "--events", "c.tsv"});
  ASSERT_EQ(both.exitCode, 0) << both.err;
  EXPECT_EQ(both.out, contents(dir_ / "c.wav"));
  EXPECT_TRUE(contents(dir_ / "c.tsv").starts_with("0\ttime\t4\n"));
}

// The renderer with all three standard streams on a terminal of its own.
sfx::test::SessionOptions onTerminal(std::vector<std::string> argv) {
  sfx::test::SessionOptions options;
  options.argv = std::move(argv);
  return options;
}

TEST_F(RenderCli, ATerminalIsNoPlaceForSound) {
  // The other runs have their output collected, so a real pseudo-terminal is needed to reach this
  // refusal. The message is longer than 80 characters, so it is looked for in the transcript and
  // not in a row of the screen.
  sfx::test::PtySession session(onTerminal({SPEAKERFX_RENDER_BIN, "phone", "-o", "-"}));
  EXPECT_EQ(session.waitExit(sfx::test::milliseconds(10000)), 2);
  EXPECT_NE(session.transcript().find(
                "speakerfx-render: will not write sound to a terminal: redirect standard output, or give -o FILE"),
            std::string::npos)
      << session.transcript();
}

// Whether the process has a file open in `dir` (its unnamed temporary, say).
bool writesInto(pid_t pid, const fs::path& dir) {
  // With an error code in place of exceptions, a process that has already gone gives an empty loop
  // and so false, and a descriptor closed between the listing and read_symlink gives an empty
  // target that matches nothing.
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    // The slash keeps a neighbour with a longer name out: /tmp/ab/x is not inside /tmp/a. An
    // unnamed temporary still matches, since Linux shows it as a path below its folder.
    if (target.starts_with(dir.string() + "/")) return true;
  }
  return false;
}

// The condition is tried at least once, even with a timeout of zero, and then about every 5 ms.
// The steady clock keeps a change of the system time from stretching or cutting the wait.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A long render on a terminal shows its progress on one line; a signal then
// ends it by that signal, leaves no temporary, and the old file as it was.
TEST_F(RenderCli, ALongRenderShowsProgressAndASignalLeavesNothing) {
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    // Each round writes the old content afresh, so a file spoiled in one round cannot pass or fail
    // the next.
    std::ofstream(dir_ / "t.wav") << "old";
    // A day at 192000 Hz is 16,588,800,000 samples, far more than can be rendered before the
    // signal comes.
    sfx::test::PtySession session(onTerminal({SPEAKERFX_RENDER_BIN, "--tone", "440", "--seconds", "86400", "--rate",
                                             "192000", "-o", (dir_ / "t.wav").string()}));
    // The signal must not go out before the program has a file open in the folder; sent earlier,
    // it would prove nothing about cleaning up.
    ASSERT_TRUE(waitUntil([&] { return writesInto(session.pid(), dir_.path()); }, std::chrono::milliseconds(10000)));
    // The bar is looked at in the SIGINT round alone; the other two rounds send their signal as
    // soon as the file is open.
    if (signo == SIGINT) {
      ASSERT_TRUE(session.waitFor([](const sfx::test::Screen& screen) {
        return sfx::test::rowText(screen, 0).find("x real time") != std::string::npos;
      }, sfx::test::milliseconds(15000))) << session.dump();
      const std::string line = sfx::test::rowText(session.screen(), 0);
      EXPECT_TRUE(line.starts_with("[")) << line;
      EXPECT_NE(line.find("% "), std::string::npos) << line;
      EXPECT_NE(line.find(" of 86400.0 s"), std::string::npos) << line;
    }
    session.signal(signo);
    // The status follows the shell's convention: 130 for SIGINT (2), 143 for SIGTERM (15) and 129
    // for SIGHUP (1).
    EXPECT_EQ(session.waitExit(sfx::test::milliseconds(10000)), 128 + signo);
    // The listing has every name in the folder, so a leftover temporary would show whatever it is
    // called.
    EXPECT_EQ(listing(), std::vector<std::string>{"t.wav"});
    EXPECT_EQ(contents(dir_ / "t.wav"), "old");
  }
}

// --quiet silences the bar; so does a standard error that is no terminal
// (here a file, with the rest still on the terminal).
TEST_F(RenderCli, QuietOrNotOnATerminalShowsNoProgress) {
  // With exec the renderer takes the shell's place and its process id. Without it session.pid()
  // would be the shell's, and both the look at the open files and the signal would miss the
  // renderer.
  const std::string render = std::string("exec '") + SPEAKERFX_RENDER_BIN +
                             "' --tone 440 --seconds 86400 --rate 192000 -o '" + (dir_ / "t.wav").string() + "'";
  for (const std::string& command : {render + " --quiet", render + " 2>'" + (dir_ / "err").string() + "'"}) {
    SCOPED_TRACE(command);
    sfx::test::PtySession session(onTerminal({"/bin/sh", "-c", command}));
    ASSERT_TRUE(waitUntil([&] { return writesInto(session.pid(), dir_.path()); }, std::chrono::milliseconds(10000)));
    session.pump(sfx::test::milliseconds(1500));  // past the second after which the bar would show
    session.signal(SIGTERM);
    EXPECT_EQ(session.waitExit(sfx::test::milliseconds(10000)), 128 + SIGTERM);
    // The transcript must be empty, not merely free of a bar: no other message may reach the
    // terminal either, even when the signal ends the run.
    EXPECT_EQ(session.transcript(), "");
    EXPECT_EQ(contents(dir_ / "err"), "");
    // There was no t.wav before the run, so an interrupted render must not leave one under the
    // final name.
    EXPECT_FALSE(fs::exists(dir_ / "t.wav"));
  }
}

// --help fits 79 columns and names -h; a full disk for it is an error, said.
TEST_F(RenderCli, HelpFitsAndAFullDeviceIsAnError) {
  for (const std::string program : {SPEAKERFX_BIN, SPEAKERFX_RENDER_BIN}) {
    SCOPED_TRACE(program);
    const RenderRun help = runRender({"--help"}, dir_.path(), program);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("-h | --help"), std::string::npos) << help.out;
    // size() counts bytes, so a character outside ASCII would use up more than one of the 79.
    for (const std::string& line : lines(help.out)) EXPECT_LE(line.size(), 79u) << line;
    for (const char* flag : {"--help", "-h", "--version"}) {
      // Writes to /dev/full fail with "no space left". Text as short as a version line can wait in
      // a buffer until it is flushed, so the program has to check the flush as well to notice the
      // error.
      const RenderRun full = runRender({flag}, dir_.path(), program, fs::path("/dev/full"));
      EXPECT_EQ(full.exitCode, 2) << flag;
      // The program is started by the path it was built at but names itself by the last part
      // alone, hence filename().
      EXPECT_EQ(full.err, fs::path(program).filename().string() +
                              ": cannot write to standard output: No space left on device\n")
          << flag;
    }
  }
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
  // The whole output is compared, so the version line must carry the number from version.h and
  // nothing more.
  EXPECT_EQ(version.out, std::string("speakerfx-render ") + SPEAKERFX_VERSION + "\n");
  EXPECT_TRUE(listing().empty());
}

}  // namespace
