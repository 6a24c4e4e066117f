// The write side of the Linux file service: links are never followed, copies never reuse
// what is at the destination, deletability follows the kernel's rules (checked in a child
// that gives up root), and the temporary folder is private.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/LinuxFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

constexpr uid_t kNobody = 65534;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Runs `check` in a child process as user and group nobody; its answer, or none when the
// child could not drop root.
std::optional<bool> asNobody(const std::function<bool()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
    return std::nullopt;
  return WEXITSTATUS(status) == 1;
}

class WriteSide : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(dir.writeFile("font.otf", bytesOf("font")));
    ASSERT_EQ(::chmod(dir.at("font.otf").c_str(), 0640), 0);
    ASSERT_TRUE(dir.writeFile("victim", bytesOf("victim")));
    ASSERT_EQ(::chmod(dir.at("victim").c_str(), 0644), 0);
    ASSERT_TRUE(dir.makeSymlink(dir.at("victim"), "link"));
  }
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
  EXPECT_FALSE(fs.setPosixPermissions(dir.at("link"), 0666));
  EXPECT_EQ(modeOf(dir.at("victim")), 0644u);
}

TEST_F(WriteSide, CopyMakesANewPrivateFileOnly) {
  ASSERT_TRUE(fs.copyItemAtPath(dir.at("font.otf"), dir.at("copy")));
  EXPECT_EQ(read("copy"), bytesOf("font"));
  EXPECT_EQ(modeOf(dir.at("copy")), 0600u);
  // Something at the destination, a file or a planted link, is never written through.
  EXPECT_FALSE(fs.copyItemAtPath(dir.at("font.otf"), dir.at("victim")));
  EXPECT_EQ(fs.lastError(), EEXIST);
  EXPECT_FALSE(fs.copyItemAtPath(dir.at("font.otf"), dir.at("link")));
  EXPECT_EQ(fs.lastError(), EEXIST);
  ASSERT_TRUE(dir.makeSymlink(dir.at("absent"), "dangling"));
  EXPECT_FALSE(fs.copyItemAtPath(dir.at("font.otf"), dir.at("dangling")));
  EXPECT_FALSE(fs.fileExistsAtPath(dir.at("absent"), nullptr));
  EXPECT_EQ(read("victim"), bytesOf("victim"));
  // Nor is a link copied as its target.
  EXPECT_FALSE(fs.copyItemAtPath(dir.at("link"), dir.at("copy2")));
  EXPECT_FALSE(fs.attributesOfItemAtPath(dir.at("copy2")).has_value());
}

TEST_F(WriteSide, LinkMoveRemoveAndSync) {
  ASSERT_TRUE(fs.linkItemAtPath(dir.at("font.otf"), dir.at("backup")));
  EXPECT_EQ(fs.attributesOfItemAtPath(dir.at("font.otf"))->linkCount, 2u);
  EXPECT_FALSE(fs.linkItemAtPath(dir.at("font.otf"), dir.at("link")));
  EXPECT_TRUE(fs.syncFile(dir.at("backup")));
  EXPECT_FALSE(fs.syncFile(dir.at("link")));  // not followed
  EXPECT_TRUE(fs.syncDirectory(dir.path()));
  ASSERT_TRUE(fs.moveItemAtPath(dir.at("victim"), dir.at("font.otf")));
  EXPECT_EQ(read("font.otf"), bytesOf("victim"));
  EXPECT_EQ(read("backup"), bytesOf("font"));
  EXPECT_TRUE(fs.removeItemAtPath(dir.at("link")));  // the link, not its target
  EXPECT_TRUE(fs.removeItemAtPath(dir.at("backup")));
  EXPECT_FALSE(fs.removeItemAtPath(dir.at("backup")));
  EXPECT_EQ(fs.lastError(), ENOENT);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"font.otf"});
  // Folders only when empty: nothing is removed recursively.
  ASSERT_TRUE(dir.writeFile("sub/file", bytesOf("x")));
  EXPECT_FALSE(fs.removeItemAtPath(dir.at("sub")));
  EXPECT_EQ(read("sub/file"), bytesOf("x"));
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
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.at("open").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.at("closed").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.at("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(dir.at("nosearch").c_str(), 0777 & ~0111), 0);
  platform::LinuxFileSystem* service = &fs;
  const std::string base = dir.path();
  auto deletable = [&](const std::string& rel) {
    auto answer = asNobody([=] { return service->isDeletableFileAtPath(base + "/" + rel); });
    if (!answer) ADD_FAILURE() << "could not drop root";
    return answer.value_or(true);
  };
  EXPECT_TRUE(deletable("open/file"));
  EXPECT_FALSE(deletable("closed/file"));
  EXPECT_FALSE(deletable("sticky/roots"));
  EXPECT_FALSE(deletable("nosearch/file"));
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
    int set = flags | flag;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &set) != 0) {
      ::close(fd);
      GTEST_SKIP() << "may not set inode flags here (CAP_LINUX_IMMUTABLE)";
    }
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
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old) ::setenv(m_name, m_old->c_str(), 1);
    else ::unsetenv(m_name);
  }

 private:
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
  for (const std::string& runtimeDir : {dir.at("run"), dir.at("runlink"), std::string("relative"), std::string()}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeDir);
    auto made = fs.temporaryDirectory();
    ASSERT_TRUE(made.has_value()) << runtimeDir;
    EXPECT_EQ(made->rfind(dir.at("shared/font-reviser-"), 0), 0u) << *made;
    EXPECT_EQ(modeOf(*made), 0700u);
    struct stat st {};
    ASSERT_EQ(::lstat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_FALSE(fs.attributesOfItemAtPath(dir.at("run/font-reviser")).has_value());
  // A private folder someone removed is made again.
  auto first = fs.temporaryDirectory();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(::rmdir(first->c_str()), 0);
  auto again = fs.temporaryDirectory();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(modeOf(*again), 0700u);
}

}  // namespace
}  // namespace update_test
