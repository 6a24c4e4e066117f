// The replacement of an installed font file by its revised version, on the real file system
// with faults injected through the file-system service: whatever fails, the installed path
// holds the old font or the verified revised one, with the old permissions.
#include "opentype/FontReplacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LinuxFileSystem.h"
#include "tests/support/TempDir.h"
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

  // What a file path of the transaction is.
  std::string roleOf(const std::string& path) const {
    if (path.find(FontReplacement::kNewSuffix) != std::string::npos && path.find(" -> ") != std::string::npos)
      return "new->installed";
    if (path.find(FontReplacement::kNewSuffix) != std::string::npos) return "new";
    if (path.find(FontReplacement::kOldSuffix) != std::string::npos && path.find(" -> ") != std::string::npos)
      return "old->installed";
    if (path.find(FontReplacement::kOldSuffix) != std::string::npos) return "old";
    if (path == installed()) return "installed";
    if (path == fontDir()) return "dir";
    if (path.rfind(tempDir(), 0) == 0) return "temp";
    return path;
  }

  // The invariant after any outcome: old font or verified revised font at the installed
  // path, old permissions, and nothing of ours beside it but clearly named leftovers (only
  // when the result says a file could not be removed, unless every later call failed too).
  void expectSafe(UpdateResult result, bool everyLaterCallFailed) {
    auto bytes = fixturesRead(installed());
    ASSERT_TRUE(bytes.has_value());
    const bool revised = *bytes == newBytes;
    EXPECT_TRUE(revised || *bytes == oldBytes) << "installed path holds neither font";
    EXPECT_EQ(modeOf(installed()), kOldPermissions);
    if (result == UPDATE_SUCCESS) {
      EXPECT_TRUE(revised);
    }
    if (result != UPDATE_SUCCESS && result != UPDATE_ERR_DELETE_TEMP && !everyLaterCallFailed) {
      EXPECT_FALSE(revised) << updateResultName(result);
    }
    for (const std::string& name : namesIn(fontDir())) {
      if (name == kFontName) continue;
      EXPECT_TRUE(everyLaterCallFailed || result == UPDATE_ERR_DELETE_TEMP) << "left behind: " << name;
      const bool ours = name.find(FontReplacement::kNewSuffix) != std::string::npos ||
                        name.find(FontReplacement::kOldSuffix) != std::string::npos;
      EXPECT_TRUE(ours) << name;
      if (name.find(FontReplacement::kOldSuffix) != std::string::npos) {
        EXPECT_EQ(fixturesRead(fontDir() + "/" + name), oldBytes);
      }
    }
    if (!namesIn(tempDir()).empty()) {
      EXPECT_TRUE(everyLaterCallFailed || result == UPDATE_ERR_DELETE_TEMP);
    }
  }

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

// Every call of the transaction, in order, and the result when that call alone fails.
struct Step {
  const char* op;
  const char* role;
  UpdateResult whenItFails;
};
const Step kSteps[] = {
    {"attributesOfItemAtPath", "installed", UPDATE_ERR_ACCESS},
    {"isDeletableFileAtPath", "installed", UPDATE_ERR_ACCESS},
    {"copyItemAtPath", "new", UPDATE_ERR_COPY_FONT},
    {"setTypeAndCreator", "new", UPDATE_ERR_WRITE_FONT},
    {"setPosixPermissions", "new", UPDATE_ERR_WRITE_FONT},
    {"syncFile", "new", UPDATE_ERR_COPY_FONT},
    {"linkItemAtPath", "old", UPDATE_ERR_COPY_FONT},
    {"moveItemAtPath", "new->installed", UPDATE_ERR_COPY_FONT},
    {"syncDirectory", "dir", UPDATE_ERR_COPY_FONT},
    {"readFile", "installed", UPDATE_ERR_WRITE_FONT},  // the verification
    {"removeItemAtPath", "old", UPDATE_ERR_DELETE_TEMP},
    {"attributesOfItemAtPath", "temp", UPDATE_SUCCESS},  // existence unknown: removal still tried
    {"isDeletableFileAtPath", "temp", UPDATE_ERR_DELETE_TEMP},
    {"removeItemAtPath", "temp", UPDATE_ERR_DELETE_TEMP},
};

TEST_F(Replacement, CallsAreTheDocumentedSteps) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  ASSERT_EQ(run(fs), UPDATE_SUCCESS);
  ASSERT_EQ(fs.calls().size(), std::size(kSteps));
  for (size_t i = 0; i < fs.calls().size(); ++i) {
    EXPECT_EQ(fs.calls()[i].op, kSteps[i].op) << i;
    EXPECT_EQ(roleOf(fs.calls()[i].path), kSteps[i].role) << i;
  }
}

class ReplacementFault : public Replacement,
                         public ::testing::WithParamInterface<std::tuple<FaultyFileSystem::Mode, size_t, int>> {};

TEST_P(ReplacementFault, LeavesOldOrVerifiedRevisedFont) {
  const auto [mode, call, err] = GetParam();
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.failAt(mode, call, err);
  const UpdateResult result = run(fs);
  const bool from = mode == FaultyFileSystem::Mode::From;
  if (!from) {
    EXPECT_EQ(result, kSteps[call].whenItFails) << updateResultName(result);
  }
  expectSafe(result, from);
}

std::string faultName(const ::testing::TestParamInfo<ReplacementFault::ParamType>& info) {
  const auto [mode, call, err] = info.param;
  std::string name = mode == FaultyFileSystem::Mode::Once ? "once_" : "from_";
  name += std::to_string(call) + "_" + kSteps[call].op + "_";
  name += err == EIO ? "EIO" : err == ENOSPC ? "ENOSPC" : "EACCES";
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, ReplacementFault,
                         ::testing::Combine(::testing::Values(FaultyFileSystem::Mode::Once, FaultyFileSystem::Mode::From),
                                            ::testing::Range<size_t>(0, std::size(kSteps)),
                                            ::testing::Values(EIO, ENOSPC, EACCES)),
                         faultName);

}  // namespace
}  // namespace update_test
