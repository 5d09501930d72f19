// Replacing files as the tools users trust do: modes, owners and hard links
// kept, refusals where the user may not write, no temporary left behind by a
// signal, any legal name. The table runs as whoever runs the tests and, under
// root, once more as an unprivileged user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "read_file.h"
#include "services/files/atomic_text_file.h"
#include "services/files/internal/signal_cleanup.h"
#include "services/files/internal/temp_file.h"
#include "services/files/output_group.h"
#include "services/files/same_file.h"
#include "temp_dir.h"

namespace sfx {
namespace {

namespace fs = std::filesystem;

// Serves as both user and group id. The command in the unprivileged test spells the same number
// out as text, so the two must change together.
constexpr uid_t kNobody = 65534;

// Asks for the effective id, since that is what the kernel weighs when it grants or refuses a
// write.
bool isRoot() { return ::geteuid() == 0; }

std::string contents(const fs::path& p) { return test::readFile(p); }

// The stream is a temporary, so the text is flushed and the file closed before the chmod. The mode
// is set by chmod because the umask would trim one given at creation: under 022 a wanted 0664
// would become 0644. It also lets a 0444 file be filled first and locked afterwards.
void put(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Uses lstat, so a symbolic link is described itself and not its target. The struct starts zeroed:
// a path that does not exist yields mode 0 and fails a comparison instead of returning garbage.
struct stat statOf(const fs::path& p) {
  struct stat info {};
  ::lstat(p.c_str(), &info);
  return info;
}

class FileHandling : public ::testing::Test {
 protected:
  // The umask belongs to the whole process. Fixing it at 022 makes the mode of a new file
  // predictable, 0666 becoming 0644, whatever the shell that started the tests had set; TearDown
  // puts the old one back.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override {
    empty();
    ::umask(oldMask_);
  }
  // Read-only folders made writable first, so an unprivileged user can remove them.
  void empty() {
    // The chmod comes while the iterator still stands on the folder, before it steps inside. Links
    // are skipped because chmod follows them and would change the target.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.is_directory() && !e.is_symlink()) ::chmod(e.path().c_str(), 0755);
    // Removes what is in the folder but not the folder itself, so the next row can use it again.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
  }

  // Compared as an ordered vector, so expected names must be written in the order that names()
  // returns them.
  std::vector<std::string> listing() const { return dir_.names(); }

  const test::TempDir dir_{"file_handling_test"};
  mode_t oldMask_ = 022;
};

// A refusal may show up when the file is created or only when it is committed. Both come back as
// the same Status, so the table need not know which step refused.
Status writeText(const fs::path& p, const std::string& text) {
  auto created = AtomicTextFile::create(p.string());
  if (!created) return created.error();
  created.value().stream() << text;
  return created.value().commit();
}

// One case: what is there before, and what must hold after writing "new".
struct Row {
  std::string name;
  // Runs in an emptied folder and may leave the target missing, which makes the row a test of a
  // new file.
  std::function<fs::path(const fs::path& dir)> setUp;  // returns the path to write
  bool refusedAsUser = false;                           // "cannot write 'PATH': Permission denied"
  bool refusedAsRoot = false;
  // Called only after a successful write, so on a row that refuses the user it runs under root
  // alone. May be null when contents and listing say enough.
  std::function<void(const fs::path& dir, const fs::path& path)> check;
  std::vector<std::string> names;  // the folder's listing after, any outcome
  bool rootOnly = false;           // needs a second user to set up
};

// Builds a name of exactly the given number of bytes, ending in ".wav", without cutting a unit in
// half. For 255 bytes and a three-byte unit the loop stops at 83 units, 249 bytes; two 'x' fill up
// to 251 and the ending makes 255. The count must be at least 4, the length of the ending.
std::string longName(std::size_t bytes, const std::string& unit) {
  std::string name;
  while (name.size() + unit.size() + 4 <= bytes) name += unit;
  name.resize(bytes - 4, 'x');
  return name + ".wav";
}

// Each entry fills Row in field order, so the two bare booleans are the refusal for a user and
// then for root. Paths are made inside the lambdas, because the folder is only known when the test
// runs.
std::vector<Row> rows() {
  return {
      {"a new file takes the usual mode",
       [](const fs::path& d) { return d / "k.wav"; },
       false, false,
       [](const fs::path&, const fs::path& p) { EXPECT_EQ(statOf(p).st_mode & 07777, 0644u); },
       {"k.wav"}},
      {"a 600 file stays 600",
       [](const fs::path& d) { put(d / "k.wav", "old", 0600); return d / "k.wav"; },
       false, false,
       [](const fs::path&, const fs::path& p) { EXPECT_EQ(statOf(p).st_mode & 07777, 0600u); },
       {"k.wav"}},
      {"a 755 file stays 755",
       [](const fs::path& d) { put(d / "k.wav", "old", 0755); return d / "k.wav"; },
       false, false,
       [](const fs::path&, const fs::path& p) { EXPECT_EQ(statOf(p).st_mode & 07777, 0755u); },
       {"k.wav"}},
      // As with cp: the user is refused; root may write it, and it stays 444.
      {"a 444 file is refused, except to root",
       [](const fs::path& d) { put(d / "k.wav", "old", 0444); return d / "k.wav"; },
       true, false,
       [](const fs::path&, const fs::path& p) { EXPECT_EQ(statOf(p).st_mode & 07777, 0444u); },
       {"k.wav"}},
      {"hard links all see the new file",
       [](const fs::path& d) {
         put(d / "k.wav", "old", 0640);
         // With a second name on the inode, swapping in a new file would leave other.wav with the
         // old text.
         fs::create_hard_link(d / "k.wav", d / "other.wav");
         return d / "k.wav";
       },
       false, false,
       [](const fs::path& d, const fs::path& p) {
         EXPECT_EQ(contents(d / "other.wav"), "new");
         // The same inode under both names shows that the file was rewritten in place: a rename
         // over k.wav would have given it a new one.
         EXPECT_EQ(statOf(p).st_ino, statOf(d / "other.wav").st_ino);
         EXPECT_EQ(statOf(p).st_nlink, 2u);
         EXPECT_EQ(statOf(p).st_mode & 07777, 0640u);
       },
       {"k.wav", "other.wav"}},
      {"a symbolic link stays, its target is replaced",
       [](const fs::path& d) {
         put(d / "target.wav", "old", 0600);
         // The target is relative, so it resolves against the folder holding the link, not the
         // working directory.
         fs::create_symlink("target.wav", d / "k.wav");
         return d / "k.wav";
       },
       false, false,
       [](const fs::path& d, const fs::path& p) {
         EXPECT_TRUE(fs::is_symlink(p));
         EXPECT_EQ(contents(d / "target.wav"), "new");
         // The mode is read from the target by name, since statOf on the link would describe the
         // link.
         EXPECT_EQ(statOf(d / "target.wav").st_mode & 07777, 0600u);
       },
       {"k.wav", "target.wav"}},
      {"a file of another user keeps its owner",
       [](const fs::path& d) {
         put(d / "k.wav", "old", 0664);
         // Giving a file away needs root, hence the trailing true that marks the row rootOnly. The
         // mode 0664 adds a group write bit that the umask would strip from a newly created file,
         // so it must be carried over too.
         EXPECT_EQ(::chown((d / "k.wav").c_str(), kNobody, kNobody), 0);
         return d / "k.wav";
       },
       false, false,
       [](const fs::path&, const fs::path& p) {
         EXPECT_EQ(statOf(p).st_uid, kNobody);
         EXPECT_EQ(statOf(p).st_gid, kNobody);
         EXPECT_EQ(statOf(p).st_mode & 07777, 0664u);
       },
       {"k.wav"},
       true},
      {"the longest legal name",
       [](const fs::path& d) { return d / longName(NAME_MAX, "a"); },
       false, false, nullptr, {longName(NAME_MAX, "a")}},
      {"a long name of multibyte characters",
       [](const fs::path& d) {
         // NAME_MAX counts bytes, not characters. With a limit of 255 this asks for 254: 125
         // two-byte characters and ".wav", with no padding.
         const fs::path p = d / longName(NAME_MAX - 1, "\xc3\xa9");
         put(p, "old", 0644);
         return p;
       },
       false, false, nullptr, {longName(NAME_MAX - 1, "\xc3\xa9")}},
      // The file may be written though the folder takes no new name: as cp, in place.
      {"a writable file in a read-only folder",
       [](const fs::path& d) {
         fs::create_directory(d / "ro");
         // The file has to go in before the folder is made 0555, since adding a name needs write
         // permission on the folder.
         put(d / "ro" / "k.wav", "old", 0644);
         ::chmod((d / "ro").c_str(), 0555);
         return d / "ro" / "k.wav";
       },
       false, false,
       [](const fs::path& d, const fs::path&) {
         // The row's own listing shows only the top level, so the inside of the folder is looked
         // at here.
         EXPECT_EQ(fs::directory_iterator(d / "ro")->path().filename(), "k.wav");  // no temporary left in it
       },
       {"ro"}},
      {"a new file in a read-only folder is refused, except to root",
       [](const fs::path& d) {
         fs::create_directory(d / "ro");
         ::chmod((d / "ro").c_str(), 0555);
         // Nothing exists at this path, so there is no file to rewrite in place and a new name is
         // needed. Root passes because mode bits on the folder do not stop it.
         return d / "ro" / "k.wav";
       },
       true, false, nullptr, {"ro"}},
  };
}

TEST_F(FileHandling, ReplacesAsTheTrustedToolsDo) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // These rows are passed over silently, so an unprivileged run covers fewer cases.
    if (row.rootOnly && !isRoot()) continue;
    empty();
    const fs::path path = row.setUp(dir_.path());
    // A missing file counts as empty text, so the check after a refusal works for both kinds of
    // row. It would not by itself notice an empty file newly created; the listing does that.
    const std::string before = fs::exists(path) ? contents(path) : "";
    const bool refused = isRoot() ? row.refusedAsRoot : row.refusedAsUser;

    const Status written = writeText(path, "new");
    if (refused) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message, "cannot write '" + path.string() + "': Permission denied");
      EXPECT_EQ(fs::exists(path) ? contents(path) : "", before);
    } else {
      ASSERT_TRUE(written.ok()) << written.error().message;
      EXPECT_EQ(contents(path), "new");
      if (row.check) row.check(dir_.path(), path);
    }
    // Checked after success and refusal alike: a temporary left behind would appear as an extra
    // name.
    EXPECT_EQ(listing(), row.names);
  }
}

// A signal while the file is written: the temporary goes, an existing file
// is untouched, and the program ends by that signal.
TEST_F(FileHandling, ASignalLeavesNoTemporaryAndEndsTheProgram) {
  for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    for (const TempNaming naming : {TempNaming::Named, TempNaming::UnnamedWherePossible})
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(std::string(strsignal(signo)) + (naming == TempNaming::Named ? ", named" : ", unnamed") +
                     (existing ? ", replacing a file" : ""));
        empty();
        if (existing) put(dir_ / "k.wav", "old", 0644);
        // The child writes one byte here once its file is open and filled, so the signal cannot
        // arrive before there is something to clean up.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          // Installed after the fork, so the handlers exist in the child only and the test process
          // keeps its own.
          installSignalCleanup();
          auto file = TempFile::create((dir_ / "k.wav").string(), naming);
          // Leaves through _exit so that the child does not run the parent's exit handlers or
          // destructors, which include the shared fixture's. The codes 3 and 4 show up in the
          // failed WIFSIGNALED check and tell which step went wrong.
          if (!file) ::_exit(3);
          file.value().write(std::as_bytes(std::span("partial", 7)));
          file.value().writeAt(0, std::as_bytes(std::span("P", 1)));  // flushes
          const char go = 1;
          if (::write(ready[1], &go, 1) != 1) ::_exit(4);
          // The file object never goes out of scope here, so its destructor cannot do the removal:
          // it has to happen on the signal.
          for (;;) ::pause();
        }
        ::close(ready[1]);
        char go = 0;
        // The parent closed its own write end just above. If the child dies early the read
        // therefore returns 0 and the assertion fails, instead of waiting forever.
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        const std::size_t whileWriting = listing().size();
        ASSERT_EQ(::kill(child, signo), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // An ordinary exit is not enough: a shell or parent process must be able to see that the
        // signal ended the program.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signo);
        // Only the named kind has a certain count, the temporary plus any existing file. The other
        // kind may or may not show a name, depending on what the file system allows.
        if (naming == TempNaming::Named) {
          EXPECT_EQ(whileWriting, existing ? 2u : 1u);  // the hidden name existed
        }
        EXPECT_EQ(listing(), existing ? std::vector<std::string>{"k.wav"} : std::vector<std::string>{});
        if (existing) {
          EXPECT_EQ(contents(dir_ / "k.wav"), "old");
        }
      }
}

TEST_F(FileHandling, ATemporaryNameFitsBesideAnyLegalName) {
  // 83 characters of three bytes, two 'x' and ".wav" make 255 bytes where that is NAME_MAX. Adding
  // a dot and ".tmp" to the full name would exceed the limit, so the temporary name cannot simply
  // be built that way.
  const std::string name = longName(NAME_MAX, "\xe2\x82\xac");  // three-byte characters
  auto file = TempFile::create((dir_ / name).string(), TempNaming::Named);
  ASSERT_TRUE(file.ok()) << file.error().message;
  const std::vector<std::string> during = listing();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_LE(during[0].size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_TRUE(during[0].starts_with(".")) << during[0];
  EXPECT_TRUE(during[0].ends_with(".tmp")) << during[0];
  ASSERT_TRUE(file.value().commit().ok());
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

// Two names for one file, whichever way: by the file where it exists, by
// where it would go where it does not yet.
TEST_F(FileHandling, TellsOneFileByAnyTwoNames) {
  put(dir_ / "a.wav", "a", 0644);
  put(dir_ / "b.wav", "b", 0644);
  fs::create_hard_link(dir_ / "a.wav", dir_ / "hard.wav");
  fs::create_symlink("a.wav", dir_ / "soft.wav");
  // Points at a file that is never created, so the pairs with new.wav must be matched by
  // destination.
  fs::create_symlink("new.wav", dir_ / "dangling.wav");
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink("real", dir_ / "link");
  const std::string d = dir_.path().string();
  struct Case {
    std::string a, b;
    bool same;
  };
  // Equal spelling is not sufficient: a path in a missing folder and /dev/null are both expected
  // to differ from themselves.
  const Case cases[] = {
      {d + "/a.wav", d + "/a.wav", true},
      {d + "/a.wav", d + "/./real/../a.wav", true},
      {d + "/a.wav", d + "/hard.wav", true},
      {d + "/a.wav", d + "/soft.wav", true},
      {d + "/new.wav", d + "/dangling.wav", true},
      {d + "/new.wav", d + "/real/../new.wav", true},
      {d + "/link/x.wav", d + "/real/x.wav", true},
      {d + "/a.wav", d + "/b.wav", false},
      {d + "/new.wav", d + "/other.wav", false},
      {d + "/a.wav", d + "/new.wav", false},
      {d + "/missing/x.wav", d + "/missing/x.wav", false},  // goes nowhere: its own error says so
      {"/dev/null", "/dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " and " + c.b);
    // Asked in both orders, since the answer must not depend on which path is given first.
    EXPECT_EQ(sameFile(c.a, c.b), c.same);
    EXPECT_EQ(sameFile(c.b, c.a), c.same);
  }
}

// Files committed together: when the second cannot be put in place, the
// first is put back as it was.
TEST_F(FileHandling, AGroupPutsTheFirstBackWhenTheSecondFails) {
  for (const bool linkedFirst : {false, true}) {
    SCOPED_TRACE(linkedFirst ? "the first rewritten in place" : "the first swapped");
    empty();
    put(dir_ / "a.tsv", "old a", 0644);
    // The second name makes the first file one that is rewritten in place, so putting it back
    // means restoring its bytes, not swapping files again.
    if (linkedFirst) fs::create_hard_link(dir_ / "a.tsv", dir_ / "a-link.tsv");
    put(dir_ / "b.tsv", "old b", 0644);
    {
      auto first = AtomicTextFile::create((dir_ / "a.tsv").string());
      auto second = AtomicTextFile::create((dir_ / "b.tsv").string());
      ASSERT_TRUE(first.ok() && second.ok());
      // 26 bytes over the 5 of "old a". A restore that wrote the old bytes without shortening the
      // file would leave a tail, which the contents check would catch.
      first.value().stream() << "new a, longer than the old";
      second.value().stream() << "new b";
      fs::remove(dir_ / "b.tsv");  // gone meanwhile: there is nothing to swap with
      OutputGroup group;
      group.add(first.value());
      group.add(second.value());
      const Status committed = group.commit();
      ASSERT_FALSE(committed.ok());
      EXPECT_EQ(committed.error().message, "cannot write '" + (dir_ / "b.tsv").string() + "': No such file or directory");
    }  // the temporaries go with the files
    EXPECT_EQ(contents(dir_ / "a.tsv"), "old a");
    const std::vector<std::string> names =
        linkedFirst ? std::vector<std::string>{"a-link.tsv", "a.tsv"} : std::vector<std::string>{"a.tsv"};
    // b.tsv must be absent: it was removed before the commit, and the failed commit may not bring
    // it back.
    EXPECT_EQ(listing(), names);
  }
}

// Another user needs the execute bit on the program and on each folder leading to it. For
// /a/b/prog this looks at prog, /a/b and /a; the loop ends at the root, which is its own parent.
// Only the bits for others are read, so access by owner or group does not count.
bool othersMayRun(const fs::path& program) {
  if ((statOf(program).st_mode & S_IXOTH) == 0) return false;
  for (fs::path p = program.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
    if ((statOf(p).st_mode & S_IXOTH) == 0) return false;
  return true;
}

// Under root the same table once more, as nobody, in a folder nobody owns.
TEST_F(FileHandling, TheTableHoldsForAnUnprivilegedUser) {
  if (!isRoot()) GTEST_SKIP() << "not root: the table already ran unprivileged";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_FAIL() << "setpriv (util-linux) is missing";
  // The unprivileged run must be able to create its own folders in here, as TMPDIR points to it.
  ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
  // This very binary, or a copy of it where nobody cannot reach the build.
  fs::path self = fs::read_symlink("/proc/self/exe");
  if (!othersMayRun(self)) {
    fs::copy_file(self, dir_ / "file_handling_test");
    self = dir_ / "file_handling_test";
    ::chmod(self.c_str(), 0755);
  }
  // The filter leaves this test out, so the run does not start itself again. Clearing the groups
  // drops whatever access root's supplementary groups would still give. The log is opened by the
  // shell, before setpriv gives up root.
  const std::string command = "TMPDIR='" + dir_.path().string() +
                              "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + self.string() +
                              "' --gtest_filter='FileHandling.*-*Unprivileged*' >'" + dir_.path().string() + "/log' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(dir_ / "log");
  // An exit status of 0 is not proof: googletest also returns it when the filter matches nothing
  // or tests are skipped. The OK lines show that both tests really ran.
  for (const char* ran : {"[       OK ] FileHandling.ReplacesAsTheTrustedToolsDo",
                          "[       OK ] FileHandling.ASignalLeavesNoTemporaryAndEndsTheProgram"})
    EXPECT_NE(contents(dir_ / "log").find(ran), std::string::npos) << contents(dir_ / "log");
}

}  // namespace
}  // namespace sfx
