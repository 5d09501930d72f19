// speakerfx-render's promise that nothing of the user's is lost, tried as a
// hostile user would: failures and signals at exact moments (strace injects
// them into chosen system calls), one file by two names, closed standard
// streams, hard links, another user's file, a folder that takes no new file.
// Under root the cases that need a user without privileges run the program as
// nobody (setpriv), since root passes every permission check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "read_file.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sfx::test::TempDir;

constexpr uid_t kNobody = 65534;
const std::string kOld = "old bytes of the user's\n";

const std::vector<std::string> kEffectNames = {"fried-egg", "low-noise", "white-noise", "chopper", "zombies",
                                               "whoopie",   "phone",     "crash",       "jungle"};

std::string contents(const fs::path& p) { return sfx::test::readFile(p); }

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct Outcome {
  int exitCode = -1;  // 128 + the signal when one ended it
  std::string out, err;
};

// Runs `command` through sh in `cwd` with the renderer as $R; no standard input.
Outcome shell(const std::string& command, const fs::path& cwd,
          const std::optional<fs::path>& stdoutPath = std::nullopt) {
  sfx::test::ProcessOptions options;
  options.argv = {"/bin/sh", "-c", "R=\"$1\"; " + command, "sh", SPEAKERFX_RENDER_BIN};
  options.cwd = cwd;
  options.stdoutPath = stdoutPath;
  const sfx::test::ProcessResult r = sfx::test::runProcess(options);
  if (!r.status) ADD_FAILURE() << command << ": did not end in time";
  return Outcome{r.status.value_or(-1), r.out, r.err};
}

// strace, quiet, injecting `faults` ("renameat2:error=ENOSPC:when=9") into the renderer.
std::string underStrace(const std::vector<std::string>& faults) {
  // LeakSanitizer cannot work under ptrace: in the sanitizer build it would end the program with 1.
  std::string command = "exec strace -f -qq -o /dev/null -E ASAN_OPTIONS=detect_leaks=0";
  std::set<std::string> calls;
  for (const std::string& f : faults) calls.insert(f.substr(0, f.find(':')));
  std::string traced;
  for (const std::string& c : calls) traced += (traced.empty() ? "" : ",") + c;
  command += " -e trace=" + traced;
  for (const std::string& f : faults) command += " -e inject=" + f;
  return command + " ";
}

const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

bool oneLine(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

void requireTools() {
  ASSERT_EQ(::access("/usr/bin/strace", X_OK), 0) << "strace is missing (scripts/install-deps test)";
  ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is missing";
}

class RenderFiles : public ::testing::Test {
 protected:
  void SetUp() override { requireTools(); }
  const TempDir dir_{"render_files_test"};
};

// ---------------------------------------------------------------------------
// All or nothing: every output of one run holds its new content, or every one
// exactly its old one, whatever fails and whichever signal comes.

struct CommitCase {
  std::string name;
  std::string command;  // after the prefix; in the test's folder, whose out/ holds the nine old files
  std::function<void(const fs::path& dir)> setUp = nullptr;
  int exitCode = 2;
  std::string said = {};         // what the one line on standard error holds
  bool newContent = false;       // every target holds the new render (else its old bytes)
};

const std::string kAll = "\"$R\" --all out --seed 1 --key-at 1 -q";

std::vector<CommitCase> commitCases() {
  const auto hardLinked = [](const fs::path& d) { fs::create_hard_link(d / "out/phone.wav", d / "phone-link.wav"); };
  std::vector<CommitCase> cases = {
      {"the last of nine is a full device", kAll,
       [](const fs::path& d) {
         fs::remove(d / "out/jungle.wav");
         fs::create_symlink("/dev/full", d / "out/jungle.wav");
       },
       2, "cannot write 'out/jungle.wav': No space left on device"},
      {"no room at the last swap", underStrace({"renameat2:error=ENOSPC:when=9"}) + kAll, nullptr, 2,
       "cannot write 'out/jungle.wav': No space left on device"},
      {"no room at the first swap", underStrace({"renameat2:error=ENOSPC:when=1"}) + kAll, nullptr, 2,
       "cannot write 'out/fried-egg.wav': No space left on device"},
      {"no exchange on this file system: the old ones are kept aside, then go",
       underStrace({"renameat2:error=EINVAL"}) + kAll, nullptr, 0, "", true},
      {"no exchange, and no room at the last rename",
       underStrace({"renameat2:error=EINVAL", "renameat:error=ENOSPC:when=9"}) + kAll, nullptr, 2,
       "cannot write 'out/jungle.wav': No space left on device"},
      {"a hard-linked one cut short by a full disk", underStrace({"copy_file_range:error=ENOSPC:when=2"}) + kAll,
       hardLinked, 2, "cannot write 'out/phone.wav': No space left on device"},
      {"a hard-linked one whose old bytes have no room for a copy",
       underStrace({"copy_file_range:error=ENOSPC:when=1"}) + kAll, hardLinked, 2,
       "cannot write 'out/phone.wav': no room for a copy of the old file (No space left on device)"},
      {"a hard-linked one cut short by an I/O error", underStrace({"copy_file_range:error=EIO:when=2"}) + kAll,
       hardLinked, 2, "cannot write 'out/phone.wav': Input/output error"},
      {"a hard-linked one, all fine", kAll, hardLinked, 0, "", true},
  };
  // Each catchable signal, at the first swap, the last, and within an in-place copy.
  for (const auto& [signo, name] : std::vector<std::pair<int, std::string>>{
           {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}}) {
    for (const int when : {1, 5, 9})
      cases.push_back({name + " at swap " + std::to_string(when),
                       underStrace({"renameat2:signal=" + name + ":when=" + std::to_string(when)}) + kAll, nullptr,
                       128 + signo});
    cases.push_back({name + " during an in-place copy",
                     underStrace({"copy_file_range:signal=" + name + ":when=2"}) + kAll, hardLinked, 128 + signo});
  }
  return cases;
}

TEST_F(RenderFiles, AllOfARunOrNoneOfIt) {
  // The nine new renders, to tell new from old.
  ASSERT_EQ(shell("\"$R\" --all new --seed 1 --key-at 1 -q", dir_.path()).exitCode, 0);
  for (const CommitCase& c : commitCases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "phone-link.wav");
    fs::create_directory(dir_ / "out");
    for (const std::string& e : kEffectNames) put(dir_ / "out" / (e + ".wav"), kOld + e);
    if (c.setUp) c.setUp(dir_.path());
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) before.insert(entry.path().filename());

    const Outcome r = shell(c.command, dir_.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (!c.said.empty()) {
      EXPECT_TRUE(oneLine(r.err)) << r.err;
      EXPECT_EQ(r.err, "speakerfx-render: " + c.said + "\n");
    }
    std::set<std::string> after;  // no temporary, no copy of old bytes left behind
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) after.insert(entry.path().filename());
    EXPECT_EQ(after, before);
    for (const std::string& e : kEffectNames) {
      const fs::path target = dir_ / "out" / (e + ".wav");
      if (fs::is_symlink(target)) continue;  // the device stays as it was
      if (c.newContent) {
        EXPECT_EQ(contents(target), contents(dir_ / "new" / (e + ".wav"))) << e;
      } else {
        EXPECT_EQ(contents(target), kOld + e) << e;
      }
    }
    if (fs::exists(dir_ / "phone-link.wav")) {
      EXPECT_EQ(fs::hard_link_count(dir_ / "phone-link.wav"), 2u);
      EXPECT_EQ(contents(dir_ / "phone-link.wav"), contents(dir_ / "out/phone.wav"));
    }
  }
}

// A real full disk: a memory file system of its own (a mount namespace) with
// room for the nine new renders (2.5 MB) but not for the hard-linked one's
// rewrite in place as well.
TEST_F(RenderFiles, ARealFullDiskLeavesEveryOldFile) {
  const std::string script =
      "R=\"$1\"; mkdir small && mount -t tmpfs -o size=2700k tmpfs small && cd small && mkdir out && "
      "for e in fried-egg low-noise white-noise chopper zombies whoopie phone crash jungle; do "
      "echo old $e > out/$e.wav; done; ln out/phone.wav keep.wav; md5sum out/* keep.wav > ../sums; "
      "\"$R\" --all out --seed 1 --key-at 3 -q; echo \"exit $?\"; md5sum -c --quiet ../sums && ls -A out | wc -l";
  if (shell("unshare -Urm true", dir_.path()).exitCode != 0) GTEST_SKIP() << "no mount namespace here";
  const Outcome r = shell("unshare -Urm sh -c '" + script + "' sh \"$R\"", dir_.path());
  EXPECT_EQ(r.out, "exit 2\n9\n") << r.err;
  EXPECT_EQ(r.err, "speakerfx-render: cannot write 'out/phone.wav': No space left on device\n");
}

// The sound and the trace of one run are committed together too.
TEST_F(RenderFiles, TheSoundAndTheTraceGoTogether) {
  struct Case {
    std::string name, command;
    int exitCode;
    bool newContent;
  };
  const std::string render = "\"$R\" phone --seed 1 -o s.wav --events t.tsv";
  const std::vector<Case> cases = {
      {"a trace into a full device replaces no sound", "\"$R\" phone --seed 1 -o s.wav --events /dev/full", 2, false},
      {"no room for the trace's swap", underStrace({"renameat2:error=ENOSPC:when=2"}) + render, 2, false},
      {"SIGTERM at the trace's swap", underStrace({"renameat2:signal=SIGTERM:when=2"}) + render, 128 + SIGTERM, false},
      {"SIGHUP at the sound's swap", underStrace({"renameat2:signal=SIGHUP:when=1"}) + render, 128 + SIGHUP, false},
      {"all fine", render, 0, true},
  };
  ASSERT_EQ(shell("\"$R\" phone --seed 1 -o new.wav --events new.tsv", dir_.path()).exitCode, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(dir_ / "s.wav", kOld + "sound");
    put(dir_ / "t.tsv", kOld + "trace");
    const Outcome r = shell(c.command, dir_.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(contents(dir_ / "s.wav"), c.newContent ? contents(dir_ / "new.wav") : kOld + "sound");
    if (c.command.find("/dev/full") == std::string::npos) {
      EXPECT_EQ(contents(dir_ / "t.tsv"), c.newContent ? contents(dir_ / "new.tsv") : kOld + "trace");
    }
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"new.tsv", "new.wav", "s.wav", "t.tsv"}));
  }
}

// The trace's swap fails, then so does the swap that would put the old sound
// back: the old sound is kept under its hidden name, and the message says where.
TEST_F(RenderFiles, AnOldFileThatCannotComeBackIsKeptAndNamed) {
  put(dir_ / "s.wav", kOld + "sound");
  put(dir_ / "t.tsv", kOld + "trace");
  const Outcome r =
      shell(underStrace({"renameat2:error=EIO:when=2..3"}) + "\"$R\" phone --seed 1 -o s.wav --events t.tsv", dir_.path());
  EXPECT_EQ(r.exitCode, 2);
  const std::vector<std::string> names = dir_.names();
  ASSERT_EQ(names.size(), 3u);
  const std::string kept = names[0];
  EXPECT_TRUE(kept.starts_with(".s.wav.") && kept.ends_with(".tmp")) << kept;
  EXPECT_EQ(contents(dir_ / kept), kOld + "sound");
  EXPECT_EQ(contents(dir_ / "t.tsv"), kOld + "trace");
  EXPECT_EQ(r.err, "speakerfx-render: cannot write 's.wav': replaced; its old content is kept in '" +
                       fs::canonical(dir_.path()).string() + "/" + kept + "'\n");
}

// ---------------------------------------------------------------------------
// In-place rewrites: the old bytes come back on a failure or a signal, and
// two renders into one file take their turns.

struct InPlaceCase {
  std::string name;
  // Makes the target, holding kOld, under `name`; returns it, relative to the folder.
  std::function<fs::path(const fs::path& dir, const std::string& name)> setUp;
  bool asNobody;
};

std::vector<InPlaceCase> inPlaceCases() {
  return {
      {"a hard-linked file",
       [](const fs::path& d, const std::string& name) {
         put(d / name, kOld);
         fs::create_hard_link(d / name, d / "k-link.wav");
         return fs::path(name);
       },
       false},
      // Root's, writable by all: nobody may write it but cannot make a new one look like it.
      {"another user's file",
       [](const fs::path& d, const std::string& name) {
         put(d / name, kOld);
         ::chmod((d / name).c_str(), 0666);
         return fs::path(name);
       },
       true},
      {"a file in a folder that takes no new file",
       [](const fs::path& d, const std::string& name) {
         fs::create_directory(d / "ro");
         put(d / "ro" / name, kOld);
         ::chmod((d / "ro" / name).c_str(), 0666);
         ::chmod((d / "ro").c_str(), 0755);
         return fs::path("ro") / name;
       },
       true},
  };
}

// The names in /tmp that a backup or temporary of `name` would have.
std::vector<std::string> sharedLeftovers(const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/tmp"))
    if (entry.path().filename().string().starts_with("." + name + ".")) found.push_back(entry.path());
  return found;
}

TEST_F(RenderFiles, AnInPlaceRewriteLosesNothing) {
  // A folder nobody may write into, holding a folder that nobody may.
  ::chmod(dir_.path().c_str(), 0755);
  fs::create_directory(dir_ / "work");
  ::chmod((dir_ / "work").c_str(), 01777);
  const fs::path work = dir_ / "work";
  // A name of its own, so that what is left in /tmp is surely this test's.
  const std::string name = "k-" + std::to_string(::getpid()) + ".wav";
  ASSERT_EQ(shell("\"$R\" phone --seed 1 -o new.wav", work).exitCode, 0);
  const std::string fresh = contents(work / "new.wav");

  struct Fault {
    std::string name, prefix;
    int exitCode;
    bool newContent;
  };
  const std::vector<Fault> faults = {
      {"all fine", "", 0, true},
      {"a full disk midway", underStrace({"copy_file_range:error=ENOSPC:when=2"}), 2, false},
      {"no room for the copy of the old bytes", underStrace({"copy_file_range:error=ENOSPC:when=1"}), 2, false},
      {"a failed sync", underStrace({"fsync:error=EIO:when=3"}), 2, false},
      {"SIGTERM midway", underStrace({"copy_file_range:signal=SIGTERM:when=2"}), 128 + SIGTERM, false},
      {"SIGINT midway", underStrace({"copy_file_range:signal=SIGINT:when=2"}), 128 + SIGINT, false},
      // Across file systems (a copy kept in /tmp) the bytes are read and written instead.
      {"no block sharing: bytes copied plainly", underStrace({"copy_file_range:error=EXDEV"}), 0, true},
      // The fourth pwrite: the header at the open and at the end, the copy of the old bytes, then the rewrite.
      {"no block sharing, and a full disk midway",
       underStrace({"copy_file_range:error=EXDEV", "pwrite64:error=ENOSPC:when=4"}), 2, false},
  };
  for (const InPlaceCase& c : inPlaceCases()) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(c.name + ", " + f.name);
      for (const auto& entry : fs::directory_iterator(work))
        if (entry.path().filename() != "new.wav") {
          ::chmod(entry.path().c_str(), 0755);
          fs::remove_all(entry.path());
        }
      const fs::path target = c.setUp(work, name);
      const struct stat before = [&] {
        struct stat s {};
        ::stat((work / target).c_str(), &s);
        return s;
      }();
      const Outcome r = shell(f.prefix + (c.asNobody ? kAsNobody : "") + "\"$R\" phone --seed 1 -o " + target.string(), work);
      EXPECT_EQ(r.exitCode, f.exitCode) << r.err;
      if (f.exitCode == 2) {
        EXPECT_TRUE(oneLine(r.err)) << r.err;
      }
      EXPECT_EQ(contents(work / target), f.newContent ? fresh : kOld);
      struct stat after {};
      ::stat((work / target).c_str(), &after);
      EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, rewritten
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(work / target.parent_path()))
        if (entry.path().filename().string().starts_with(".")) left.push_back(entry.path());
      EXPECT_EQ(left, std::vector<std::string>{});
      EXPECT_EQ(sharedLeftovers(name), std::vector<std::string>{});
    }
  }
}

// Renders into one hard-linked file at once: each copy in turn, so the file
// ends as one of them whole.
TEST_F(RenderFiles, RendersIntoOneLinkedFileTakeTurns) {
  constexpr int kRenders = 20;
  std::string references, together;
  for (int n = 0; n < kRenders; ++n) {
    const std::string hz = std::to_string(300 + 10 * n);
    references += "\"$R\" --tone " + hz + " --seconds 30 -q -o ref" + hz + ".wav; ";
    together += "\"$R\" --tone " + hz + " --seconds 30 -q -o k.wav & ";
  }
  ASSERT_EQ(shell(references, dir_.path()).exitCode, 0);
  std::set<std::string> wholes;
  for (int n = 0; n < kRenders; ++n) wholes.insert(contents(dir_ / ("ref" + std::to_string(300 + 10 * n) + ".wav")));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(dir_ / "k.wav");
    fs::remove_all(dir_ / "k-link.wav");
    put(dir_ / "k.wav", kOld);
    fs::create_hard_link(dir_ / "k.wav", dir_ / "k-link.wav");
    const Outcome r = shell(together + "wait", dir_.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(wholes.count(contents(dir_ / "k.wav")), 1u) << "a file that is none of the renders";
  }
}

// Renders that rewrite the same two linked files, each naming them the other
// way round, take their locks in one order: none waits for ever.
TEST_F(RenderFiles, CrossedRendersIntoLinkedFilesDoNotWaitOnEachOther) {
  put(dir_ / "a.wav", kOld);
  fs::create_hard_link(dir_ / "a.wav", dir_ / "a-link.wav");
  put(dir_ / "b.tsv", kOld);
  fs::create_hard_link(dir_ / "b.tsv", dir_ / "b-link.tsv");
  std::string crossed;
  for (int n = 0; n < 10; ++n)
    crossed += "\"$R\" phone --seed 1 -o a.wav --events b.tsv & \"$R\" phone --seed 2 -o b.tsv --format wav --events a.wav & ";
  // timeout ends the whole group, so nothing waits on after the test.
  const Outcome r = shell("timeout -s KILL 30 sh -c 'R=\"$1\"; " + crossed + "wait' sh \"$R\"", dir_.path());
  EXPECT_EQ(r.exitCode, 0) << "renders that wait on each other";
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// One file by two names: refused before anything is written.

TEST_F(RenderFiles, OneFileByTwoNamesIsRefused) {
  struct Case {
    std::string name, args;
    std::function<void(const fs::path&)> setUp;
    std::string said;  // empty: allowed
  };
  const std::vector<Case> cases = {
      {"a relative and an absolute name", "-o same.wav --events \"$PWD/same.wav\"", nullptr,
       "'-o' and '--events' name the same file 'same.wav'"},
      {"the same name twice", "-o same.wav --events same.wav", nullptr,
       "'-o' and '--events' name the same file 'same.wav'"},
      {"through a linked folder, the file not there yet", "-o link/x.wav --events real/x.wav",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         fs::create_directory_symlink("real", d / "link");
       },
       "'-o' and '--events' name the same file 'link/x.wav'"},
      {"a hard link", "-o s.wav --events h.wav",
       [](const fs::path& d) {
         put(d / "s.wav", kOld);
         fs::create_hard_link(d / "s.wav", d / "h.wav");
       },
       "'-o' and '--events' name the same file 's.wav'"},
      {"a symbolic link", "-o l.wav --events s.wav",
       [](const fs::path& d) {
         put(d / "s.wav", kOld);
         fs::create_symlink("s.wav", d / "l.wav");
       },
       "'-o' and '--events' name the same file 'l.wav'"},
      {"a dangling symbolic link and its target", "-o l.wav --events s.wav",
       [](const fs::path& d) { fs::create_symlink("s.wav", d / "l.wav"); },
       "'-o' and '--events' name the same file 'l.wav'"},
      {"standard output by name and as -", "-o /dev/stdout --format wav --events - >> out.bin",
       [](const fs::path& d) { put(d / "out.bin", kOld); }, "'-o' and '--events' name the same file '/dev/stdout'"},
      {"/dev/null twice is allowed", "-o /dev/null --events /dev/null", nullptr, ""},
      {"two files are two files", "-o a.wav --events a.tsv", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    if (c.setUp) c.setUp(dir_.path());
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (!fs::is_directory(entry)) before[entry.path().filename()] = contents(entry.path());
    const Outcome r = shell("\"$R\" phone --seed 1 " + c.args, dir_.path());
    if (c.said.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "speakerfx-render: " + c.said + "\n");
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (!fs::is_directory(entry)) after[entry.path().filename()] = contents(entry.path());
    EXPECT_EQ(after, before);
  }
}

// The nine of --all are nine files.
TEST_F(RenderFiles, AllRefusesTwoOfItsNamesForOneFile) {
  fs::create_directory(dir_ / "out");
  put(dir_ / "out/phone.wav", kOld);
  fs::create_hard_link(dir_ / "out/phone.wav", dir_ / "out/crash.wav");
  const Outcome r = shell("\"$R\" --all out --seed 1 -q", dir_.path());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "speakerfx-render: 'out/phone.wav' and 'out/crash.wav' name the same file\n");
  EXPECT_EQ(contents(dir_ / "out/crash.wav"), kOld);
  EXPECT_EQ(dir_.allNames(), (std::vector<std::string>{"out", "out/crash.wav", "out/phone.wav"}));
}

// ---------------------------------------------------------------------------
// Closed standard streams are held by /dev/null: no output takes their
// number, and a write meant for a closed standard output is an error.

TEST_F(RenderFiles, ClosedStandardStreams) {
  struct Case {
    std::string name, command;
    int exitCode;
    std::string said;                 // on standard error, when it is open
    std::vector<std::string> listing;  // the folder's names after
    bool linkedFile = false;           // a.wav is there first, hard-linked to b.wav, and stays as it was
  };
  const std::vector<Case> cases = {
      {"an error with both outputs closed goes nowhere", "\"$R\" phone -o a.wav --events /missing/x.tsv >&- 2>&-",
       2, "", {}},
      // Its rewrite in place keeps it open from the start: it would take descriptor 2.
      {"an error with both outputs closed, beside a linked file",
       "\"$R\" phone -o a.wav --events /missing/x.tsv >&- 2>&-", 2, "", {"a.wav", "b.wav"}, true},
      {"an error with standard error closed", "\"$R\" phone -o a.wav --events /missing/x.tsv 2>&-", 2, "", {}},
      {"sound to a closed standard output", "\"$R\" phone --seed 1 -o - >&-", 2,
       "speakerfx-render: standard output is closed\n", {}},
      {"a trace to a closed standard output", "\"$R\" phone --seed 1 -o s.wav --events - >&-", 2,
       "speakerfx-render: standard output is closed\n", {}},
      {"help to a closed standard output", "\"$R\" --help >&-", 2, "speakerfx-render: standard output is closed\n",
       {}},
      {"a file with every standard stream closed", "\"$R\" phone --seed 1 -o p.wav <&- >&- 2>&-", 0, "", {"p.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    if (c.linkedFile) {
      put(dir_ / "a.wav", kOld);
      fs::create_hard_link(dir_ / "a.wav", dir_ / "b.wav");
    }
    const Outcome r = shell(c.command, dir_.path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.said);
    EXPECT_EQ(dir_.names(), c.listing);
    if (c.linkedFile) {
      EXPECT_EQ(contents(dir_ / "a.wav"), kOld);
    } else if (!c.listing.empty()) {
      EXPECT_EQ(contents(dir_ / "p.wav").substr(0, 4), "RIFF");
    }
  }
}

// ---------------------------------------------------------------------------
// Messages: one line, whatever the arguments hold, in the program's own words.

TEST_F(RenderFiles, EveryMessageIsOneLineInItsOwnWords) {
  struct Case {
    std::string name, args;  // as sh reads them: printf builds the odd bytes
    std::string said;
    std::function<void(const fs::path&)> setUp = nullptr;
    bool asNobody = false;
  };
  const std::vector<Case> cases = {
      {"a newline and an escape sequence in an effect's name", "\"$(printf 'bad\\nname\\033[31m')\"",
       "unknown effect 'bad\\nname\\033[31m' (effects:"},
      {"bytes that are not UTF-8", "\"$(printf 'caf\\351')\"", "unknown effect 'caf\\351' (effects:"},
      {"a C1 control written as UTF-8", "\"$(printf '\\302\\233 2J')\"", "unknown effect '\\302\\233 2J' (effects:"},
      {"printable UTF-8 stays", "\"$(printf 'caf\\303\\251')\"", "unknown effect 'caf\xc3\xa9' (effects:"},
      {"a carriage return in a number", "phone --seed \"$(printf '1\\r')\"", "--seed: '1\\r' is not a number"},
      {"a tab and a quote in a file name", "phone -o \"$(printf 'missing/a\\tb\\047.wav')\"",
       "cannot write 'missing/a\\tb\\'.wav': No such file or directory"},
      {"a newline in an option's name", "phone \"$(printf -- '--x\\ny')\"", "unknown option '--x\\ny' (try --help)"},
      {"a newline in --all's folder", "--all \"$(printf 'plain/a\\nb')\"", "cannot create 'plain/a\\nb': Not a directory",
       [](const fs::path& d) { put(d / "plain", "a file"); }},
      {"a symbolic link loop", "phone -o loop1.wav", "cannot write 'loop1.wav': Too many levels of symbolic links",
       [](const fs::path& d) {
         fs::create_symlink("loop2.wav", d / "loop1.wav");
         fs::create_symlink("loop1.wav", d / "loop2.wav");
       }},
      {"a folder given to -o", "phone -o somedir", "cannot write 'somedir': is a folder",
       [](const fs::path& d) { fs::create_directory(d / "somedir"); }},
      {"a folder given to -o with a format", "phone -o somedir --format wav", "cannot write 'somedir': is a folder",
       [](const fs::path& d) { fs::create_directory(d / "somedir"); }},
      {"a folder that cannot be looked into, for --all", "--all shut/sub", "cannot create 'shut/sub': Permission denied",
       [](const fs::path& d) {
         fs::create_directory(d / "shut");
         ::chmod((d / "shut").c_str(), 0);
       },
       true},
      {"a folder that cannot be looked into, for -o", "phone -o shut/p.wav",
       "cannot write 'shut/p.wav': Permission denied",
       [](const fs::path& d) {
         fs::create_directory(d / "shut");
         ::chmod((d / "shut").c_str(), 0);
       },
       true},
  };
  ::chmod(dir_.path().c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      ::chmod(entry.path().c_str(), 0755);
      fs::remove_all(entry.path());
    }
    if (c.setUp) c.setUp(dir_.path());
    const auto listing = dir_.allNames();
    const Outcome r = shell((c.asNobody ? kAsNobody : "") + "\"$R\" " + c.args, dir_.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(oneLine(r.err)) << r.err;
    EXPECT_TRUE(r.err.starts_with("speakerfx-render: " + c.said)) << r.err;
    for (const char ch : r.err) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << r.err;
    if (c.name.find("loop") != std::string::npos) {
      EXPECT_TRUE(fs::is_symlink(dir_ / "loop1.wav"));
      EXPECT_EQ(fs::read_symlink(dir_ / "loop1.wav"), "loop2.wav");
    }
    ::chmod((dir_ / "shut").c_str(), 0755);
    EXPECT_EQ(dir_.allNames(), listing);
  }
}

}  // namespace
