// The write side of the Linux file service: links are never followed, copies never reuse
// what is at the destination, deletability follows the kernel's rules (checked in a child
// that gives up root), and the temporary folder is private.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <map>

#include "platform/AppleDouble.h"
#include "platform/LinuxFileSystem.h"
#include "platform/SystemServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TracedChild.h"
#include "update/FontReplacement.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

// Each test starts from a fresh folder holding a font file, a second file and a link to that
// second file, then calls the service and compares its answer with what is really on disk: modes,
// names, contents and the errno kept in lastError. Root passes ordinary permission checks, so
// questions about another user's rights are asked in a forked child, whose change of identity
// cannot reach the test process. Changes to the environment are undone by a scoped object. Tests
// that need root or inode flags skip themselves where these are not to be had.
constexpr uid_t kNobody = 65534;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Runs `check` in a child process as user and group nobody; its answer, or none when the
// child could not drop root.
std::optional<bool> asNobody(const std::function<bool()>& check) {
  // The child works on its own copy of memory, so only the exit code carries the answer back. It
  // leaves through _exit, which runs no destructors or exit handlers of the test it was copied
  // from.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The user id goes last, because once root is given up neither the groups nor the group id may
    // be changed. Clearing the supplementary groups keeps root's memberships from still granting
    // access. Exit code 2 stands apart from the answers 1 and 0.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  // The test of pid comes first because waitpid with -1 would wait for any child. A check killed
  // by a signal also counts as no answer, not as false.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
    return std::nullopt;
  return WEXITSTATUS(status) == 1;
}

class WriteSide : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(dir.writeFile("font.otf", bytesOf("font")));
    // An explicit chmod gives the exact bits whatever the umask is.
    ASSERT_EQ(::chmod(dir.at("font.otf").c_str(), 0640), 0);
    ASSERT_TRUE(dir.writeFile("victim", bytesOf("victim")));
    ASSERT_EQ(::chmod(dir.at("victim").c_str(), 0644), 0);
    // The link leads to an existing regular file, so a call that wrongly followed it would succeed
    // and show up, where a dangling link would fail anyway.
    ASSERT_TRUE(dir.makeSymlink(dir.at("victim"), "link"));
  }
  // A failed read yields an empty vector, which differs from the non-empty contents the tests
  // expect.
  std::vector<uint8_t> read(const std::string& rel) { return fs.readFile(dir.at(rel)).value_or(std::vector<uint8_t>{}); }

  test_support::TempDir dir;
  platform::LinuxFileSystem fs;
};

TEST_F(WriteSide, AttributesAreThoseOfTheItemItself) {
  auto file = fs.attributesOfItemAtPath(dir.at("font.otf"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->posixPermissions, 0640u);
  EXPECT_TRUE(file->isRegular);
  EXPECT_EQ(file->size, 4u);
  auto link = fs.attributesOfItemAtPath(dir.at("link"));
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->isSymlink);
  EXPECT_FALSE(link->isRegular);
  EXPECT_FALSE(fs.attributesOfItemAtPath(dir.at("none")).has_value());
  EXPECT_EQ(fs.lastError(), ENOENT);
}

TEST_F(WriteSide, PermissionsAreNotSetThroughALink) {
  EXPECT_TRUE(fs.setPosixPermissions(dir.at("font.otf"), 0604));
  EXPECT_EQ(modeOf(dir.at("font.otf")), 0604u);
  // 0666 differs from the 0644 given in SetUp, so a mode set through the link would be seen on the
  // target.
  EXPECT_FALSE(fs.setPosixPermissions(dir.at("link"), 0666));
  EXPECT_EQ(modeOf(dir.at("victim")), 0644u);
}

// Folders are opened without following a link anywhere on the way, and nothing inside a
// held folder is reached through one.
TEST_F(WriteSide, HeldFoldersAndFilesNeverFollowALink) {
  ASSERT_TRUE(dir.makeDirectory("sub"));
  // This link leads back to the test folder, so "self/sub" exists for anyone who follows it and a
  // refusal can only be due to the link.
  ASSERT_TRUE(dir.makeSymlink(dir.path(), "self"));
  ASSERT_TRUE(dir.makeSymlink(dir.at("sub"), "sublink"));
  // A plain read-only open of a FIFO without a writer blocks, so a service that opened it that way
  // would hang here instead of answering EINVAL.
  ASSERT_EQ(::mkfifo(dir.at("fifo").c_str(), 0600), 0);
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->attributes().isDirectory);
  EXPECT_FALSE(fs.openFolder(dir.at("self")).has_value());
  EXPECT_FALSE(fs.openFolder(dir.at("self/sub")).has_value());
  EXPECT_FALSE(fs.openFolder("relative/path").has_value());
  EXPECT_TRUE(fs.openFolderAt(*folder, "sub").has_value());
  EXPECT_FALSE(fs.openFolderAt(*folder, "sublink").has_value());
  EXPECT_FALSE(fs.openFolderAt(*folder, "..").has_value());
  auto font = fs.openFileAt(*folder, "font.otf");
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(fs.readWhole(*font), bytesOf("font"));
  // Ten bytes are asked for from offset 1 of a four-byte file: the three that remain come back,
  // and the short read is no failure.
  EXPECT_EQ(fs.readAt(*font, 1, 10), bytesOf("ont"));
  EXPECT_FALSE(fs.openFileAt(*folder, "link").has_value());
  EXPECT_EQ(fs.lastError(), ELOOP);
  EXPECT_FALSE(fs.openFileAt(*folder, "fifo").has_value());
  EXPECT_EQ(fs.lastError(), EINVAL);
  // Resolved as a path this would reach the existing font, so what is refused is the route through
  // other folders.
  EXPECT_FALSE(fs.openFileAt(*folder, "sub/../font.otf").has_value());
  EXPECT_TRUE(fs.attributesAt(*folder, "link")->isSymlink);
}

TEST_F(WriteSide, CreateLinkRenameExchangeRemoveAndSyncInAHeldFolder) {
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  // A new file never goes through what holds its name, a file or a planted link.
  EXPECT_FALSE(fs.createFileAt(*folder, "victim").has_value());
  EXPECT_EQ(fs.lastError(), EEXIST);
  EXPECT_FALSE(fs.createFileAt(*folder, "link").has_value());
  EXPECT_EQ(read("victim"), bytesOf("victim"));
  auto font = fs.openFileAt(*folder, "font.otf");
  ASSERT_TRUE(font.has_value());
  // An unnamed file, where the file system has them, else a named one.
  auto fresh = fs.createFileAt(*folder, "");
  if (!fresh) {
    EXPECT_EQ(fs.lastError(), EOPNOTSUPP);
    fresh = fs.createFileAt(*folder, "fresh");
  } else {
    // Until it is linked the new file has no name, so the folder still lists just the three items
    // from SetUp.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"font.otf", "victim", "link"}));
    ASSERT_TRUE(fs.linkFileAt(*fresh, *folder, "fresh"));
  }
  ASSERT_TRUE(fresh.has_value());
  // The mode is checked before any contents arrive: from the start nobody but the owner may open
  // the file.
  EXPECT_EQ(modeOf(dir.at("fresh")), 0600u);
  ASSERT_TRUE(fs.copyContents(*font, *fresh));
  ASSERT_TRUE(fs.syncHandle(*fresh));
  ASSERT_TRUE(fs.syncHandle(*folder));
  EXPECT_EQ(read("fresh"), bytesOf("font"));
  ASSERT_TRUE(fs.linkAt(*folder, "font.otf", "backup"));
  // A hard link is a second name for the same inode, hence a count of 2.
  EXPECT_EQ(fs.attributesAt(*folder, "font.otf")->linkCount, 2u);
  EXPECT_FALSE(fs.linkAt(*folder, "font.otf", "link"));
  // With true the two names swap contents. Not every file system can do this, so the result is
  // checked only when the call succeeds.
  if (fs.renameAt(*folder, "victim", "font.otf", true)) {
    EXPECT_EQ(read("font.otf"), bytesOf("victim"));
    EXPECT_EQ(read("victim"), bytesOf("font"));
  }
  // With false the rename replaces whatever holds the name, and "fresh" is gone afterwards.
  ASSERT_TRUE(fs.renameAt(*folder, "fresh", "victim", false));
  EXPECT_EQ(read("victim"), bytesOf("font"));
  EXPECT_TRUE(fs.removeAt(*folder, "link"));  // the link, not its target
  EXPECT_TRUE(fs.removeAt(*folder, "backup"));
  EXPECT_FALSE(fs.removeAt(*folder, "backup"));
  EXPECT_EQ(fs.lastError(), ENOENT);
  ASSERT_TRUE(dir.makeDirectory("sub"));
  EXPECT_FALSE(fs.removeAt(*folder, "sub"));
}

TEST_F(WriteSide, DeletableForTheOwnerOfTheFolder) {
  EXPECT_TRUE(fs.isDeletableFileAtPath(dir.at("font.otf")));
  EXPECT_TRUE(fs.isDeletableFileAtPath(dir.at("link")));
  EXPECT_FALSE(fs.isDeletableFileAtPath(dir.at("none")));
}

TEST_F(WriteSide, NotDeletableWithoutWriteOrSearchOnTheFolderOrUnderTheStickyRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Folders as root made them: one nobody may write, one it may not, one sticky and open.
  ASSERT_TRUE(dir.writeFile("open/file", bytesOf("x")));
  ASSERT_TRUE(dir.writeFile("closed/file", bytesOf("x")));
  ASSERT_TRUE(dir.writeFile("sticky/roots", bytesOf("x")));
  ASSERT_TRUE(dir.writeFile("nosearch/file", bytesOf("x")));
  // Nobody must be able to pass through the base folder, or every answer below would be false for
  // the wrong reason.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Only the folder changes hands. The file stays root's, which shows that deletion depends on the
  // folder and not on the file's owner.
  ASSERT_EQ(::chown(dir.at("open").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.at("closed").c_str(), 0755), 0);
  // In a sticky folder only the owner of the file, the owner of the folder or a privileged user
  // may delete, and here both belong to root.
  ASSERT_EQ(::chmod(dir.at("sticky").c_str(), 01777), 0);
  // This leaves 0666: nobody may write the folder but not search it, and without search no entry
  // in it can be reached.
  ASSERT_EQ(::chmod(dir.at("nosearch").c_str(), 0777 & ~0111), 0);
  platform::LinuxFileSystem* service = &fs;
  const std::string base = dir.path();
  auto deletable = [&](const std::string& rel) {
    auto answer = asNobody([=] { return service->isDeletableFileAtPath(base + "/" + rel); });
    // ASSERT macros cannot be used in a lambda that returns a value, so the failure is recorded
    // and the answer falls back to true.
    if (!answer) ADD_FAILURE() << "could not drop root";
    return answer.value_or(true);
  };
  EXPECT_TRUE(deletable("open/file"));
  EXPECT_FALSE(deletable("closed/file"));
  EXPECT_FALSE(deletable("sticky/roots"));
  EXPECT_FALSE(deletable("nosearch/file"));
  // The kernel itself is asked by really trying to unlink. An empty optional does not equal false,
  // so a child that could not drop root fails this too.
  EXPECT_EQ(asNobody([=] { return ::unlink((base + "/sticky/roots").c_str()) == 0; }), false);
}

TEST_F(WriteSide, NotDeletableWhenImmutableOrAppendOnly) {
  for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    int fd = ::open(dir.at("font.otf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      ::close(fd);
      GTEST_SKIP() << "no inode flags on this file system";
    }
    // The flags already set are kept, and the untouched value in flags serves to restore them
    // below.
    int set = flags | flag;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &set) != 0) {
      ::close(fd);
      GTEST_SKIP() << "may not set inode flags here (CAP_LINUX_IMMUTABLE)";
    }
    // Not a fatal check: returning here would skip the restore and leave a file that even root
    // cannot delete.
    EXPECT_FALSE(fs.isDeletableFileAtPath(dir.at("font.otf"))) << flag;
    EXPECT_EQ(fs.lastError(), EPERM);
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_TRUE(fs.isDeletableFileAtPath(dir.at("font.otf")));
  }
}

// The environment of one test, put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left behind as an empty one.
    if (m_old) ::setenv(m_name, m_old->c_str(), 1);
    else ::unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST_F(WriteSide, TemporaryFolderIsBelowAPrivateRuntimeFolder) {
  ASSERT_TRUE(dir.makeDirectory("run"));
  ASSERT_EQ(::chmod(dir.at("run").c_str(), 0700), 0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.at("run"));
  EXPECT_EQ(fs.temporaryDirectory(), dir.at("run/font-reviser"));
  EXPECT_EQ(modeOf(dir.at("run/font-reviser")), 0700u);
  EXPECT_EQ(fs.temporaryDirectory(), dir.at("run/font-reviser"));  // reused
}

TEST_F(WriteSide, TemporaryFolderIsMadeWithMkdtempOtherwise) {
  ASSERT_TRUE(dir.makeDirectory("shared"));
  ASSERT_EQ(::chmod(dir.at("shared").c_str(), 01777), 0);
  ASSERT_TRUE(dir.makeDirectory("run"));
  ASSERT_EQ(::chmod(dir.at("run").c_str(), 0755), 0);  // not private: not used
  ASSERT_TRUE(dir.makeSymlink(dir.at("run"), "runlink"));
  ScopedEnv tmp("TMPDIR", dir.at("shared"));
  // None of these values is accepted as the runtime folder, so each round must fall back to
  // TMPDIR.
  for (const std::string& runtimeDir : {dir.at("run"), dir.at("runlink"), std::string("relative"), std::string()}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeDir);
    auto made = fs.temporaryDirectory();
    ASSERT_TRUE(made.has_value()) << runtimeDir;
    // A match of rfind at position 0 means the path starts with this prefix; the rest of the name
    // is chosen by mkdtemp.
    EXPECT_EQ(made->rfind(dir.at("shared/font-reviser-"), 0), 0u) << *made;
    EXPECT_EQ(modeOf(*made), 0700u);
    struct stat st {};
    // lstat looks at the item itself, so the owner checked is not that of a link's target.
    ASSERT_EQ(::lstat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // The refused runtime folder must also have been left without a subfolder.
  EXPECT_FALSE(fs.attributesOfItemAtPath(dir.at("run/font-reviser")).has_value());
  // A private folder someone removed is made again.
  auto first = fs.temporaryDirectory();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(::rmdir(first->c_str()), 0);
  auto again = fs.temporaryDirectory();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(modeOf(*again), 0700u);
}


// Runs `work` (its answer the exit status) in a child stopped at each of its system calls,
// on entry and on exit, where `atStop` runs; the child's wait status, or none when processes
// cannot be traced here.
std::optional<int> atEachSystemCall(const std::function<bool()>& work, const std::function<void()>& atStop) {
  test_support::TracedChild child([&] { return work() ? 0 : 1; });
  if (!child.traced()) return std::nullopt;
  while (child.toNextStop()) atStop();
  const std::optional<int> status = child.waitStatus();
  if (!status) ADD_FAILURE() << "the traced child was lost";
  return status;
}

// A run clearing the shared temporary folder removes the time-and-number files no run holds:
// a file another run makes there must be held from the moment its name is there. The child
// making one is stopped at each of its system calls, and at each stop the name is looked
// at and, where it is there, its lock tried, as the clearing run would.
TEST_F(WriteSide, ANewFileIsHeldFromTheMomentItHasItsName) {
  const std::string name = "17000000001234";
  int stops = 0;
  int unheld = 0;
  // Held to the child's end, which runs no destructor: the lock goes with the last descriptor.
  std::optional<platform::FileHandle> file;
  const std::optional<int> status = atEachSystemCall(
      [&] {
        platform::LinuxFileSystem own;
        auto folder = own.openFolder(dir.path());
        if (folder) file = own.createFileAt(*folder, name);
        return file.has_value();
      },
      [&] {
        ++stops;
        const int fd = ::open(dir.at(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ++unheld;
        ::close(fd);
      });
  if (!status) GTEST_SKIP() << "processes cannot be traced here";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_GT(stops, 0);
  EXPECT_EQ(unheld, 0) << "system calls at which the new file was at its name and held by no one";
}

// A new file's "._" companion (made beside a font whose licensee's companion holds its
// resource fork, or where the volume has no extended attributes) replaces the old one when
// the file takes the font's name: its bytes are on disk before, or a power cut right after
// leaves the name with no companion, or one of another file's old bytes. And on FAT the entry
// a rename gives a file is written with the file: the companion at its new name is synced
// too, else that entry still points at the old companion's clusters, freed at once.
TEST_F(WriteSide, ANewCompanionIsOnDiskBeforeAndAfterItTakesTheOldOnesName) {
  const std::vector<uint8_t> mac = platform::appledouble::makeCompanionRecord(0x4C57464E, 0x41535044);
  for (const bool exchange : {false, true}) {
    SCOPED_TRACE(exchange ? "swapped" : "renamed");
    ASSERT_TRUE(dir.writeFile("._font.otf", mac));
    ::unlink(dir.at("new.otf").c_str());
    const std::optional<test_support::TracedCalls> traced = test_support::systemCallsOf([&] {
      platform::LinuxFileSystem own;
      auto folder = own.openFolder(dir.path());
      auto fresh = folder ? own.createFileAt(*folder, "new.otf") : std::nullopt;
      return fresh &&
             own.setTypeAndCreatorAt(*folder, "new.otf", *fresh, FontReplacement::kFileType,
                                     FontReplacement::kFileCreator, "font.otf") &&
             own.renameAt(*folder, "new.otf", "font.otf", exchange);
    });
    if (!traced) GTEST_SKIP() << "processes cannot be traced here";
    ASSERT_TRUE(traced->succeeded);
    const std::vector<test_support::SystemCall>* calls = &traced->calls;
    EXPECT_EQ(platform::appledouble::readCodes(read("._font.otf")),
              std::make_pair(FontReplacement::kFileType, FontReplacement::kFileCreator));
    if (exchange) {
      EXPECT_EQ(read("._new.otf"), mac);
    }
    // Per descriptor: the file it was opened on.
    std::map<int64_t, std::string> open;
    std::optional<size_t> written, synced, renamed;
    std::set<std::string> syncedAfterRename;
    for (size_t i = 0; i < calls->size(); ++i) {
      const test_support::SystemCall& call = (*calls)[i];
      if (call.nr == SYS_openat && call.value >= 0) open[call.value] = call.opened;
      const auto at = open.find(static_cast<int64_t>(call.args[0]));
      const std::string file = at == open.end() ? std::string() : at->second;
      const bool isSync = (call.nr == SYS_fsync || call.nr == SYS_fdatasync) && call.value == 0;
      if (file == dir.at("._new.otf") && !renamed) {
        if (call.nr == SYS_pwrite64 || call.nr == SYS_write || call.nr == SYS_ftruncate) written = i;
        if (isSync) synced = i;
      }
      // The companions' own rename is the one after the file's.
      if ((call.nr == SYS_renameat || call.nr == SYS_renameat2) && call.value == 0 && written) renamed = i;
      if (renamed && isSync) syncedAfterRename.insert(file);
      if (call.nr == SYS_close) open.erase(static_cast<int64_t>(call.args[0]));
    }
    ASSERT_TRUE(written) << "no companion was written";
    ASSERT_TRUE(synced) << "the companion was never synced before its rename";
    EXPECT_GT(*synced, *written);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(syncedAfterRename.count(dir.at("._font.otf")), 1u) << "the companion at the font's was not synced";
    if (exchange) {
      EXPECT_EQ(syncedAfterRename.count(dir.at("._new.otf")), 1u) << "the swapped companion was not synced";
    }
  }
}

// From here on this process has no unnamed files, as on vfat, exFAT or NFS: openat with
// O_TMPFILE answers EOPNOTSUPP. False where that cannot be arranged.
bool refuseUnnamedFilesHere() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

// Where a new file cannot be made unnamed, its name is there before its lock: a run clearing
// the folder (stopped here at each system call of the one making the file) may take it in
// that instant, once. The file answered is then still the one at its name, and held.
TEST_F(WriteSide, ANewFileTakenBeforeItsLockIsMadeAgain) {
  const std::string name = "17000000005678";
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed files" : "no unnamed files");
    ::unlink(dir.at(name).c_str());
    bool taken = false;
    std::optional<platform::FileHandle> file;
    const std::optional<int> status = atEachSystemCall(
        [&] {
          if (!unnamedFiles && !refuseUnnamedFilesHere()) ::_exit(3);
          platform::LinuxFileSystem own;
          auto folder = own.openFolder(dir.path());
          if (folder) file = own.createFileAt(*folder, name);
          if (!file) return false;
          const auto named = own.attributesAt(*folder, name);
          const int fd = ::open(dir.at(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
          const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
          if (fd >= 0) ::close(fd);
          return named && file->isSameItem(*named) && held;
        },
        [&] {
          if (taken) return;
          // As the clearing run: what no one holds goes.
          const int fd = ::open(dir.at(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
          if (fd < 0) return;
          if (::flock(fd, LOCK_EX | LOCK_NB) == 0) taken = ::unlink(dir.at(name).c_str()) == 0;
          ::close(fd);
        });
    if (!status) GTEST_SKIP() << "processes cannot be traced here";
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 3) GTEST_SKIP() << "unnamed files cannot be refused here";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (taken ? "the file answered was taken from its name" : "no file was made");
  }
}

// A run clearing a killed run's sibling beside a font frees its name: a live run revising
// the same font may give the name to its new file at once and make that file's companion.
// The clearing run, stopped at each of its system calls, finds the name given again at the
// first stop after it is free; the companion made there, written or still empty, stays.
TEST_F(WriteSide, ALeftoverTakesOnlyItsOwnCompanionWithIt) {
  const std::string leftover = ".font.otf" + std::string(FontReplacement::kNewSuffix);
  const std::string companion = "._" + leftover;
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written companion" : "companion not yet written");
    ::unlink(dir.at(leftover).c_str());
    ::unlink(dir.at(companion).c_str());
    ASSERT_TRUE(dir.writeFile(leftover, bytesOf("killed run's")));
    std::optional<platform::FileHandle> fresh;
    struct stat made {};
    const std::optional<int> status = atEachSystemCall(
        [&] {
          platform::LinuxFileSystem own;
          auto held = own.openFolder(dir.path());
          auto attributes = held ? own.attributesAt(*held, leftover) : std::nullopt;
          return attributes && own.removeUnusedAt(*held, leftover, *attributes);
        },
        [&] {
          struct stat st {};
          if (fresh || ::fstatat(folder->fd(), leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return;
          // The live run's new file at the freed name, held, and its companion.
          fresh = fs.createFileAt(*folder, leftover);
          if (written) {
            platform::appledouble::writeCompanionCodesAt(folder->fd(), leftover, FontReplacement::kFileType,
                                                         FontReplacement::kFileCreator, true);
          } else {
            const int fd = ::openat(folder->fd(), companion.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
          }
          ::fstatat(folder->fd(), companion.c_str(), &made, AT_SYMLINK_NOFOLLOW);
        });
    if (!status) GTEST_SKIP() << "processes cannot be traced here";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    ASSERT_TRUE(fresh.has_value()) << "the leftover's name was never free, or no new file was made at it";
    ASSERT_NE(made.st_ino, 0u) << "no companion was made";
    struct stat now {};
    ASSERT_EQ(::fstatat(folder->fd(), companion.c_str(), &now, AT_SYMLINK_NOFOLLOW), 0)
        << "the live run's companion went with the killed run's file";
    EXPECT_EQ(now.st_ino, made.st_ino);
    EXPECT_TRUE(fresh->isSameItem(*fs.attributesAt(*folder, leftover)));
  }
}

// Without a private runtime folder (root from sudo, cron or Ansible): the temporary file a
// killed run left in the shared folder goes when the next run makes its own.
TEST_F(WriteSide, TemporaryFileOfAKilledRunInASharedFolderGoesWithTheNextRun) {
  ASSERT_TRUE(dir.makeDirectory("shared"));
  ASSERT_EQ(::chmod(dir.at("shared").c_str(), 01777), 0);
  ScopedEnv tmp("TMPDIR", dir.at("shared"));
  ScopedEnv runtime("XDG_RUNTIME_DIR", "");
  const auto filesBelowShared = [&] {
    std::vector<std::string> files;
    for (const std::string& folder : allNamesIn(dir.at("shared")))
      for (const std::string& name : allNamesIn(dir.at("shared/" + folder))) files.push_back(folder + "/" + name);
    return files;
  };
  const pid_t killed = ::fork();
  if (killed == 0) {
    platform::LinuxFileSystem own;
    FontReplacement run(own, platform::systemServices());
    const auto path = run.makeTemporaryPath();
    if (path) own.writeFile(*path, bytesOf("revised font"), platform::WriteMode::Replace);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(filesBelowShared().size(), 1u);

  FontReplacement next(fs, platform::systemServices());
  const auto path = next.makeTemporaryPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(next.removeTemporaryFile(*path, UPDATE_SUCCESS), UPDATE_SUCCESS);
  EXPECT_EQ(filesBelowShared(), std::vector<std::string>{});

  // Where another user took the folder's name first, a folder of this run's own is used.
  const std::string fixed = dir.at("shared/font-reviser-" + std::to_string(::geteuid()));
  ASSERT_EQ(::rmdir(fixed.c_str()), 0);
  ASSERT_EQ(::mkdir(fixed.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(fixed.c_str(), 0777), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(fixed.c_str(), kNobody, kNobody), 0);
  }
  const auto own = fs.temporaryDirectory();
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(*own, fixed);
  EXPECT_EQ(modeOf(*own), 0700u);
}

}  // namespace
}  // namespace update_test
