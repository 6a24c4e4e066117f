// The replacement of an installed font file by its revised version, on the real file system
// with faults injected through the file-system service: whatever fails, the installed path
// holds the old font or the verified revised one, with the old permissions.
#include "update/FontReplacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LinuxFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/update/FaultCases.h"
#include "tests/update/FaultyFileSystem.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

constexpr const char* kFontName = "VT-KoruminaTQzw5-Reg.otf";
constexpr uint32_t kOldPermissions = 0640;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A font folder with the installed file and a private temporary folder with the revised one.
class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(root.makeDirectory("fonts"));
    ASSERT_TRUE(root.makeDirectory("tmp"));
    ASSERT_EQ(::chmod(tempDir().c_str(), 0700), 0);
    ASSERT_TRUE(root.writeFile("fonts/" + std::string(kFontName), oldBytes));
    ASSERT_EQ(::chmod(installed().c_str(), kOldPermissions), 0);
    ASSERT_TRUE(root.writeFile("tmp/125", newBytes));
  }

  std::string fontDir() const { return root.at("fonts"); }
  std::string tempDir() const { return root.at("tmp"); }
  std::string installed() const { return root.at("fonts/" + std::string(kFontName)); }
  std::string temp() const { return root.at("tmp/125"); }

  // The replacement and the clean-up, as the update runs them.
  UpdateResult run(FaultyFileSystem& fs) {
    FontReplacement replacement(fs, system);
    UpdateResult result = replacement.replace(installed(), temp(), [&](const std::string& path) {
      auto bytes = fs.readFile(path);
      return bytes && *bytes == newBytes;
    });
    return replacement.removeTemporaryFile(temp(), result);
  }

  Layout layout() const { return {installed(), fontDir(), tempDir(), ""}; }

  static std::optional<std::vector<uint8_t>> fixturesRead(const std::string& path) {
    return platform::systemFileSystem().readFile(path);
  }

  test_support::TempDir root;
  FakeSystem system;
  std::vector<uint8_t> oldBytes = bytesOf("OTTO old font bytes, the licensee's copy");
  std::vector<uint8_t> newBytes = bytesOf("OTTO revised font bytes, longer than the old ones");
};

TEST_F(Replacement, ReplacesWithCodesAndOldPermissionsAndLeavesNothing) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  EXPECT_EQ(run(fs), UPDATE_SUCCESS);
  EXPECT_EQ(fixturesRead(installed()), newBytes);
  EXPECT_EQ(modeOf(installed()), kOldPermissions);
  auto codes = fs.typeAndCreator(installed());
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(codes->first, 0x73666E74u);   // "sfnt"
  EXPECT_EQ(codes->second, 0x41544D43u);  // "ATMC"
  EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
  EXPECT_TRUE(namesIn(tempDir()).empty());
  EXPECT_EQ(system.pauses, (std::vector<double>{0.1, 0.1, 0.1, 0.2}));
}

TEST_F(Replacement, FailedVerificationPutsTheOldFileBack) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  FontReplacement replacement(fs, system);
  EXPECT_EQ(replacement.replace(installed(), temp(), [](const std::string&) { return false; }),
            UPDATE_ERR_WRITE_FONT);
  EXPECT_EQ(fixturesRead(installed()), oldBytes);
  EXPECT_EQ(modeOf(installed()), kOldPermissions);
  EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
}

TEST_F(Replacement, FileThatMayNotBeDeletedIsLeftAlone) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.refuseDeletion(installed());
  EXPECT_EQ(run(fs), UPDATE_ERR_ACCESS);
  EXPECT_EQ(fixturesRead(installed()), oldBytes);
  EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
  EXPECT_TRUE(namesIn(tempDir()).empty());
}

TEST_F(Replacement, TemporaryFileThatMayNotBeDeletedIsReported) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.refuseDeletion(temp());
  EXPECT_EQ(run(fs), UPDATE_ERR_DELETE_TEMP);
  EXPECT_EQ(fixturesRead(installed()), newBytes);
}

TEST_F(Replacement, SymbolicLinkIsNotReplaced) {
  ASSERT_TRUE(root.makeSymlink(installed(), "fonts/link.otf"));
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  FontReplacement replacement(fs, system);
  EXPECT_EQ(replacement.replace(root.at("fonts/link.otf"), temp(), [](const std::string&) { return true; }),
            UPDATE_ERR_ACCESS);
  EXPECT_EQ(fixturesRead(installed()), oldBytes);
}

// Links planted at the sibling names are never followed nor removed: the next name is used.
TEST_F(Replacement, PlantedLinksAtSiblingNamesAreNotFollowed) {
  const std::vector<uint8_t> victimBytes = bytesOf("someone else's file");
  ASSERT_TRUE(root.writeFile("victim", victimBytes));
  ASSERT_EQ(::chmod(root.at("victim").c_str(), 0644), 0);
  const std::string newName = "." + std::string(kFontName) + FontReplacement::kNewSuffix;
  const std::string oldName = "." + std::string(kFontName) + FontReplacement::kOldSuffix;
  ASSERT_TRUE(root.makeSymlink(root.at("victim"), "fonts/" + newName));
  ASSERT_TRUE(root.makeSymlink(root.at("victim"), "fonts/" + oldName));

  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  EXPECT_EQ(run(fs), UPDATE_SUCCESS);
  EXPECT_EQ(fixturesRead(installed()), newBytes);
  EXPECT_EQ(fixturesRead(root.at("victim")), victimBytes);
  EXPECT_EQ(modeOf(root.at("victim")), 0644u);
  EXPECT_EQ(namesIn(fontDir()), (std::set<std::string>{kFontName, newName, oldName}));
  bool usedSecondNames = false;
  for (const Call& call : fs.calls())
    if (call.op == "linkItemAtPath" && call.path == root.at("fonts/" + oldName + "-2")) usedSecondNames = true;
  EXPECT_TRUE(usedSecondNames);
}

// Where no hard link can be made (vfat, exFAT; another user's file under protected hard
// links), the old font is kept as a copy with its permissions while the new one is put in.
TEST_F(Replacement, WithoutHardLinksTheOldFontIsKeptAsACopy) {
  for (int err : {EPERM, EOPNOTSUPP, EMLINK}) {
    SetUp();
    FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
    fs.refuseLinks(err);
    EXPECT_EQ(run(fs), UPDATE_SUCCESS) << err;
    EXPECT_EQ(fixturesRead(installed()), newBytes);
    EXPECT_EQ(modeOf(installed()), kOldPermissions);
    EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
    expectCallsAre(layout(), fs.calls(), kCopyBackupReplacementSteps);

    // A failed verification puts the copy back, with the old permissions.
    SetUp();
    FaultyFileSystem failing(platform::systemFileSystem(), tempDir());
    failing.refuseLinks(err);
    FontReplacement replacement(failing, system);
    EXPECT_EQ(replacement.replace(installed(), temp(), [](const std::string&) { return false; }),
              UPDATE_ERR_WRITE_FONT);
    EXPECT_EQ(fixturesRead(installed()), oldBytes);
    EXPECT_EQ(modeOf(installed()), kOldPermissions);
    EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
  }
}

TEST(TemporaryName, IsTimeAndRandomModulo255) {
  EXPECT_EQ(FontReplacement::temporaryFileName(12, 5), "125");
  EXPECT_EQ(FontReplacement::temporaryFileName(12, 255 + 5), "125");
  EXPECT_EQ(FontReplacement::temporaryFileName(1700000000, 254), "1700000000254");
  EXPECT_EQ(FontReplacement::temporaryFileName(12, 0), "120");
}

// A name that is taken, by a file or a planted (even dangling) link, is never used.
TEST_F(Replacement, TemporaryPathSkipsTakenNames) {
  ASSERT_TRUE(root.makeSymlink(root.at("nowhere"), "tmp/126"));
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  system.randomValue();  // leaves 1, 2 ... for the names below
  system.randoms = {5, 6, 7};
  FontReplacement replacement(fs, system);
  EXPECT_EQ(replacement.makeTemporaryPath(), root.at("tmp/127"));
  EXPECT_FALSE(fixturesRead(root.at("nowhere")).has_value());
}

TEST_F(Replacement, NoTemporaryPathWithoutTemporaryFolder) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.failAt(FaultyFileSystem::Mode::Once, 0, EACCES);
  FontReplacement replacement(fs, system);
  EXPECT_FALSE(replacement.makeTemporaryPath().has_value());
}

TEST_F(Replacement, CallsAreTheDocumentedSteps) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  ASSERT_EQ(run(fs), UPDATE_SUCCESS);
  expectCallsAre(layout(), fs.calls(), kReplacementSteps);
}

class ReplacementFault : public Replacement, public ::testing::WithParamInterface<FaultParam> {};

TEST_P(ReplacementFault, LeavesOldOrVerifiedRevisedFont) {
  const auto [mode, call, err] = GetParam();
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.failAt(mode, call, err);
  const UpdateResult result = run(fs);
  const bool from = mode == FaultyFileSystem::Mode::From;
  if (!from) {
    EXPECT_EQ(result, kReplacementSteps[call].whenItFails) << updateResultName(result);
  }
  expectSafeOutcome(layout(), result, from, oldBytes, newBytes, kOldPermissions);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, ReplacementFault, everyFault(kReplacementSteps.size()),
                         [](const auto& info) { return faultName(info.param, kReplacementSteps); });

class CopyBackupFault : public Replacement, public ::testing::WithParamInterface<FaultParam> {};

TEST_P(CopyBackupFault, LeavesOldOrVerifiedRevisedFont) {
  const auto [mode, call, err] = GetParam();
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.refuseLinks(EPERM);
  fs.failAt(mode, call, err);
  const UpdateResult result = run(fs);
  const bool from = mode == FaultyFileSystem::Mode::From;
  if (!from) {
    EXPECT_EQ(result, kCopyBackupReplacementSteps[call].whenItFails) << updateResultName(result);
  }
  expectSafeOutcome(layout(), result, from, oldBytes, newBytes, kOldPermissions);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CopyBackupFault, everyFault(kCopyBackupReplacementSteps.size()),
                         [](const auto& info) { return faultName(info.param, kCopyBackupReplacementSteps); });

}  // namespace
}  // namespace update_test
