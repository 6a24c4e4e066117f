// The privileged helper, built with its system font folders replaced by two test folders,
// run as root: what it revises (judged by fontTools and ots-sanitize), what it refuses with
// the file left byte for byte as it was, and a real pkexec where polkit answers.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/fixtures/Fixtures.h"
#include "tests/support/TempDir.h"
#include "tests/sysfonts/HelperSandbox.h"

namespace {

using helper_sandbox::lines;
using helper_sandbox::Sandbox;

// The usual uid of nobody on Linux; the tests need a user other than root.
constexpr uid_t kNobody = 65534;

// A file that cannot be read gives an empty vector, so a comparison with a fixture font fails
// instead of throwing.
std::vector<uint8_t> bytes(const std::string& path) { return fixtures::readFile(path).value_or(std::vector<uint8_t>{}); }

// Whether `act`, run in a child as nobody, succeeded.
bool asNobody(const std::function<bool()>& act) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(act() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HelperSandboxTest : public testing::Test {
 protected:
  // The members are built before SetUp runs, so the sandbox folders are reset even when the test
  // is then skipped.
  void SetUp() override {
    // The helper trusts only folders that belong to root, as the system font folders do.
    if (::geteuid() != 0) GTEST_SKIP() << "the helper's sandbox needs root (CI runs as root)";
  }
  // Each Sandbox uses the same two folders, whose paths are fixed at build time. Tests that use
  // them must therefore not run at the same time.
  Sandbox m_sandbox;
  test_support::TempDir m_outside;
};

// The refused path stands between two good ones, which shows that a refusal neither stops the run
// nor shifts the later answers. The mode 0640 on the second font differs from the usual one for
// new files, so a replacement that lost the permissions would be noticed.
TEST_F(HelperSandboxTest, RevisesEachSystemFontAndAnswersOneLinePerPathInOrder) {
  const std::string reg = m_sandbox.installOldFont(m_sandbox.share(), "Reg", "opentype/veltrano");
  const std::string bol = m_sandbox.installOldFont(m_sandbox.local(), "Bol");
  ::chmod(bol.c_str(), 0640);
  const std::string outside = m_outside.at("VT-KoruminaTQzw5-Med.otf");
  fixtures::writeFile(outside, bytes(fixtures::oldFont("Med")));

  const helper_sandbox::Run run = m_sandbox.ask({reg, outside, bol});
  // Status 0 means that the run was completed, not that each path was revised; the result for a
  // path is in its line.
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> answers = lines(run.output);
  ASSERT_EQ(answers.size(), 3u) << run.output;
  EXPECT_EQ(answers[0], "0 UPDATE_SUCCESS");
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // reason free.
  EXPECT_EQ(answers[1].rfind("10 UPDATE_ERR_ACCESS: ", 0), 0u) << answers[1];
  EXPECT_EQ(answers[2], "0 UPDATE_SUCCESS");
  EXPECT_TRUE(Sandbox::judged(reg, "Reg"));
  EXPECT_TRUE(Sandbox::judged(bol, "Bol"));
  struct stat st {};
  ASSERT_EQ(::stat(bol.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's permissions";
  EXPECT_EQ(bytes(outside), bytes(fixtures::oldFont("Med")));
}

// A copy whose file name is a target's only in compatibility form (as the search compares
// names) is revised where it lies, under its own name.
TEST_F(HelperSandboxTest, RevisesACopyWhoseNameIsATargetsInCompatibilityForm) {
  const char* const names[] = {
      "VT-KoruminaTQzw5-\xEF\xBC\xB2\xEF\xBD\x85\xEF\xBD\x87.otf",  // fullwidth "Reg"
      "VT-KoruminaTQzw5-\xE2\x84\x9C" "eg.otf",                     // black-letter R
  };
  for (const char* name : names) {
    const std::string installed = m_sandbox.installOldFont(m_sandbox.share(), "Reg", "forms");
    const std::string path = m_sandbox.share() + "/forms/" + name;
    ASSERT_EQ(::rename(installed.c_str(), path.c_str()), 0) << name;
    const helper_sandbox::Run run = m_sandbox.ask({path});
    EXPECT_EQ(run.output, "0 UPDATE_SUCCESS\n") << name;
    EXPECT_TRUE(Sandbox::judged(path, "Reg")) << name;
    std::filesystem::remove(path);
  }
}

// A request that holds a NUL byte (which no path can) is refused on an answer line of its own:
// the answers that follow stay those of their requests.
TEST_F(HelperSandboxTest, ARequestWithANulByteIsAnsweredOnALineOfItsOwn) {
  const std::string reg = m_sandbox.installOldFont(m_sandbox.share(), "Reg");
  const std::string bol = m_sandbox.installOldFont(m_sandbox.share(), "Bol");
  const helper_sandbox::Run run = m_sandbox.ask({bol + std::string(1, '\0') + "more", reg});
  const std::vector<std::string> answers = lines(run.output);
  ASSERT_EQ(answers.size(), 2u) << run.output;
  EXPECT_EQ(answers[0].rfind("10 UPDATE_ERR_ACCESS: ", 0), 0u) << answers[0];
  EXPECT_EQ(answers[0].find('\0'), std::string::npos);
  EXPECT_EQ(answers[1], "0 UPDATE_SUCCESS");
  EXPECT_EQ(bytes(bol), bytes(fixtures::oldFont("Bol")));
}

// One path that the helper must refuse. `setUp` works in an empty sandbox and answers an empty
// string if the layout could not be made. `code` must be the number that opens the answer, and
// `reasonPart` may stand anywhere in it.
struct Refusal {
  const char* name;
  // Lays out the case; answers the line to send.
  std::function<std::string(Sandbox&, test_support::TempDir&)> setUp;
  int code;
  const char* reasonPart;
};

// A name that the helper accepts, so that the cases using it are refused for their place, kind,
// owner or content.
const std::string kReg = "VT-KoruminaTQzw5-Reg.otf";

// The cases fall into two groups: code 10 for where the file lies, how its path is written, what
// kind it is and who may change it, and code 2 for a name or content that does not match. Most
// cases differ from a valid one in a single point, so that the expected reason is the one that
// applies.
const Refusal kRefusals[] = {
    {"outside the system folders",
     [](Sandbox&, test_support::TempDir& out) {
       fixtures::writeFile(out.at(kReg), bytes(fixtures::oldFont("Reg")));
       return out.at(kReg);
     },
     10, "not below a system font folder"},
    {"a link out of the system folders",
     [](Sandbox& s, test_support::TempDir& out) {
       fixtures::writeFile(out.at(kReg), bytes(fixtures::oldFont("Reg")));
       // The link's target is a genuine old font, which leaves the link as the reason for the
       // refusal.
       std::filesystem::create_symlink(out.at(kReg), s.share() + "/" + kReg);
       return s.share() + "/" + kReg;
     },
     10, "link out"},
    {"a folder linked out of the system folders",
     [](Sandbox& s, test_support::TempDir& out) {
       fixtures::writeFile(out.at(kReg), bytes(fixtures::oldFont("Reg")));
       // Here the link is a folder in the middle of the path, and the last component is a regular
       // file. Checking the file alone would miss it.
       std::filesystem::create_directory_symlink(out.path(), s.share() + "/linked");
       return s.share() + "/linked/" + kReg;
     },
     10, "link out"},
    {"a link inside the system folders",
     [](Sandbox& s, test_support::TempDir&) {
       // Both the link and its target lie in system folders, yet the path is refused, with a
       // different reason from that of a link leading out.
       const std::string real = s.installOldFont(s.local(), "Reg", "real");
       std::filesystem::create_symlink(real, s.share() + "/" + kReg);
       return s.share() + "/" + kReg;
     },
     10, "symbolic link"},
    {"a FIFO with a target's name",
     [](Sandbox& s, test_support::TempDir&) {
       ::mkfifo((s.share() + "/" + kReg).c_str(), 0644);
       // Opening a FIFO for reading normally waits for a writer, so a helper that simply opened
       // the path would hang here.
       return s.share() + "/" + kReg;
     },
     10, "not a regular file"},
    {"a folder that every user may change",
     [](Sandbox& s, test_support::TempDir&) {
       // The font itself is as it should be; a user who may write to the folder could replace it
       // during the revision.
       const std::string path = s.installOldFont(s.share(), "Reg", "open");
       ::chmod((s.share() + "/open").c_str(), 0777);
       return path;
     },
     10, "changed by every user"},
    {"a folder of another user",
     [](Sandbox& s, test_support::TempDir&) {
       const std::string path = s.installOldFont(s.share(), "Reg", "theirs");
       // The empty string makes the test fail at its check of the path, before the helper is
       // asked.
       if (::chown((s.share() + "/theirs").c_str(), kNobody, kNobody) != 0) return std::string();
       return path;
     },
     10, "belongs to another user"},
    {"a font of another user",
     [](Sandbox& s, test_support::TempDir&) {
       // The folder stays with root and only the font changes hands. No PKEXEC_UID is set here,
       // unlike in the test of the user who asked.
       const std::string path = s.installOldFont(s.share(), "Reg");
       if (::chown(path.c_str(), kNobody, kNobody) != 0) return std::string();
       return path;
     },
     10, "belongs to another user"},
    {"a relative path", [](Sandbox&, test_support::TempDir&) { return kReg; }, 10, "not an absolute path"},
    {"a path with ..",
     [](Sandbox& s, test_support::TempDir&) {
       s.installOldFont(s.share(), "Reg");
       // The folder has to exist for the path to lead to the font, so the refusal comes from the
       // way the path is written.
       std::filesystem::create_directories(s.share() + "/sub");
       return s.share() + "/sub/../" + kReg;
     },
     10, "not a plain path"},
    {"a path too long",
     [](Sandbox& s, test_support::TempDir&) { return s.share() + "/" + std::string(5000, 'a'); }, 10, "too long"},
    {"a file of another name",
     [](Sandbox& s, test_support::TempDir&) {
       // Right content under a wrong name; the next cases have the right name and wrong content.
       const std::string path = s.share() + "/Other-Regular.otf";
       fixtures::writeFile(path, bytes(fixtures::oldFont("Reg")));
       return path;
     },
     2, "not one of the fonts"},
    {"a target's name on another font (the new version)",
     [](Sandbox& s, test_support::TempDir&) {
       // A font that has already been revised is not accepted as an old one.
       fixtures::writeFile(s.share() + "/" + kReg, bytes(fixtures::newFont("Reg")));
       return s.share() + "/" + kReg;
     },
     2, "not a copy of"},
    {"a target's name on a file that is no font",
     [](Sandbox& s, test_support::TempDir&) {
       fixtures::writeFile(s.share() + "/" + kReg, std::vector<uint8_t>{'n', 'o', 't', 'e', 's'});
       return s.share() + "/" + kReg;
     },
     2, "not a copy of"},
};

TEST_F(HelperSandboxTest, RefusesWhatItMayNotReviseAndLeavesEveryFileAsItWas) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, so files, links and modes of one case do not reach the next.
    Sandbox sandbox;
    test_support::TempDir outside;
    const std::string path = c.setUp(sandbox, outside);
    ASSERT_FALSE(path.empty());
    // Every regular file of both sandboxes, byte for byte, before and after.
    std::map<std::string, std::vector<uint8_t>> before;
    // The iterator does not follow links to folders, and links to files are left out, so each file
    // is recorded under its real path. The folder outside is included because a linked font would
    // be changed there.
    for (const std::string& root : {sandbox.share(), sandbox.local(), outside.path()})
      for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) before[e.path().string()] = bytes(e.path().string());

    const helper_sandbox::Run run = sandbox.ask({path});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> answers = lines(run.output);
    ASSERT_EQ(answers.size(), 1u) << run.output;
    // The space after the number matters: without it, code 2 would also match a line starting with
    // 20.
    EXPECT_EQ(answers[0].rfind(std::to_string(c.code) + " ", 0), 0u) << answers[0];
    EXPECT_NE(answers[0].find(c.reasonPart), std::string::npos) << answers[0];

    std::map<std::string, std::vector<uint8_t>> after;
    for (const std::string& root : {sandbox.share(), sandbox.local(), outside.path()})
      for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) after[e.path().string()] = bytes(e.path().string());
    // Comparing whole maps finds added and removed files as well as changed ones, for example a
    // temporary file left behind.
    EXPECT_EQ(before, after);
  }
}

// A file-size limit below the revised font (a user's `ulimit -f`, which pkexec passes on) is
// the write's failure, answered for the font, never the helper's end by SIGXFSZ with no answer.
TEST_F(HelperSandboxTest, AFileSizeLimitBelowTheFontIsAnsweredAndLeavesItAsItWas) {
  const std::string reg = m_sandbox.installOldFont(m_sandbox.share(), "Reg");
  const helper_sandbox::Run run =
      helper_sandbox::runProgram({"/usr/bin/prlimit", "--fsize=512", m_sandbox.helper()}, reg + "\n");
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> answers = lines(run.output);
  ASSERT_EQ(answers.size(), 1u) << run.output;
  EXPECT_NE(answers[0].rfind("0 ", 0), 0u) << answers[0];
  EXPECT_EQ(bytes(reg), bytes(fixtures::oldFont("Reg")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_sandbox.share()), {}), 1) << "only the font is left";
}

// The test folders' parent lies in the shared /tmp. Another user who made it first could swap
// a test folder for a link to a folder of root's once it is made, and have the tests (as root)
// write there: a parent that is not root's own is not used.
TEST_F(HelperSandboxTest, AnotherUsersFolderAtTheTestFoldersPlaceIsNotUsed) {
  const std::filesystem::path parent = std::filesystem::path(m_sandbox.share()).parent_path();
  std::filesystem::remove_all(parent);
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  ASSERT_EQ(::chown(parent.c_str(), kNobody, kNobody), 0);
  {
    Sandbox sandbox;
    const bool swapped = asNobody([&] {
      return ::rename(sandbox.share().c_str(), (parent / "moved").c_str()) == 0 &&
             ::symlink(m_outside.path().c_str(), sandbox.share().c_str()) == 0;
    });
    EXPECT_FALSE(swapped);
    sandbox.installOldFont(sandbox.share(), "Reg", "opentype");
    EXPECT_TRUE(std::filesystem::is_empty(m_outside.path()));
    struct stat st {};
    ASSERT_EQ(::lstat(parent.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
  // What was moved aside goes with the test.
  for (const auto& e : std::filesystem::directory_iterator(parent.parent_path()))
    if (e.path().filename().string().rfind(parent.filename().string() + ".foreign-", 0) == 0)
      std::filesystem::remove_all(e.path());
}

// pkexec names the user who asked; that user's own font in a system folder is theirs to revise,
// and it stays theirs.
TEST_F(HelperSandboxTest, RevisesAFontOfTheUserWhoAskedAndKeepsItsOwner) {
  const std::string reg = m_sandbox.installOldFont(m_sandbox.share(), "Reg");
  // The child inherits PKEXEC_UID from this process. It is removed right after the run, so that
  // later tests are not treated as asked by this user.
  ASSERT_EQ(::chown(reg.c_str(), kNobody, kNobody), 0);
  ::setenv("PKEXEC_UID", std::to_string(kNobody).c_str(), 1);
  const helper_sandbox::Run run = m_sandbox.ask({reg});
  ::unsetenv("PKEXEC_UID");
  EXPECT_EQ(run.output, "0 UPDATE_SUCCESS\n");
  EXPECT_TRUE(Sandbox::judged(reg, "Reg"));
  struct stat st {};
  ASSERT_EQ(::stat(reg.c_str(), &st), 0);
  // A file newly made by root would belong to root, so this holds only if the owner is carried
  // over.
  EXPECT_EQ(st.st_uid, kNobody);
}

TEST_F(HelperSandboxTest, TakesNoArgumentSoNoDiffCanBeHandedOver) {
  const std::string reg = m_sandbox.installOldFont(m_sandbox.share(), "Reg");
  // A caller that tries to name its own diff file: nothing is read or revised.
  const std::string foreignDiff = m_sandbox.resources() + "/VT-KoruminaTQzw5-Reg.pa";
  // The argument names the helper's own valid diff and the input holds a path that could be
  // revised, so it is the presence of an argument that is refused.
  const helper_sandbox::Run run = helper_sandbox::runProgram({m_sandbox.helper(), foreignDiff}, reg + "\n");
  EXPECT_EQ(run.status, 64);
  // No answer line at all, although a path was waiting on the input.
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(bytes(reg), bytes(fixtures::oldFont("Reg")));
}

TEST_F(HelperSandboxTest, ResourcesThatAnotherUserMayChangeAreNotUsed) {
  const std::string reg = m_sandbox.installOldFont(m_sandbox.share(), "Reg");
  // The content of the diff stays valid; the write permission for other users alone makes it
  // unusable.
  const std::string diff = m_sandbox.resources() + "/VT-KoruminaTQzw5-Reg.pa";
  ::chmod(diff.c_str(), 0666);
  const helper_sandbox::Run run = m_sandbox.ask({reg});
  // Unlike a refused path, unusable resources give the whole run a status other than 0, and the
  // path still gets its answer line.
  EXPECT_EQ(run.status, 69);
  const std::vector<std::string> answers = lines(run.output);
  ASSERT_EQ(answers.size(), 1u) << run.output;
  EXPECT_EQ(answers[0].rfind("7 UPDATE_ERR_READ_DIFF: ", 0), 0u) << answers[0];
  EXPECT_EQ(bytes(reg), bytes(fixtures::oldFont("Reg")));
}

// pkexec asks polkitd on the system bus; as root it needs no password.
TEST_F(HelperSandboxTest, RevisesThroughARealPkexec) {
  if (::access("/usr/bin/pkexec", X_OK) != 0) GTEST_SKIP() << "no pkexec";
  // Checked before pkexec is started, since it could not get an answer without the bus.
  if (!std::filesystem::exists("/run/dbus/system_bus_socket"))
    GTEST_SKIP() << "no system bus here, so polkit cannot answer pkexec (the package test starts one)";
  const std::string reg = m_sandbox.installOldFont(m_sandbox.share(), "Reg");
  const helper_sandbox::Run run = helper_sandbox::runProgram({"/usr/bin/pkexec", m_sandbox.helper()}, reg + "\n");
  // pkexec gives 127 when it gets no authorization, and then the helper has printed nothing. With
  // output present, the test goes on and fails at the status below.
  if (run.status == 127 && run.output.empty()) GTEST_SKIP() << "polkit does not answer on this machine's system bus";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "0 UPDATE_SUCCESS\n");
  EXPECT_TRUE(Sandbox::judged(reg, "Reg"));
}

}  // namespace
