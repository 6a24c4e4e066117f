// The replacement of an installed font file by its revised version, on the real file system
// with faults injected through the file-system service: whatever fails, the installed path
// holds the old font or the verified revised one, with the old permissions.
#include "update/FontReplacement.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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
constexpr uid_t kNobody = 65534;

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
  }

  std::string fontDir() const { return root.at("fonts"); }
  std::string tempDir() const { return root.at("tmp"); }
  std::string installed() const { return root.at("fonts/" + std::string(kFontName)); }

  // As the update does before the replacement, unlogged: the font held, the temporary file
  // made and filled with the revised bytes.
  void prepare(FaultyFileSystem& fs, FontReplacement& replacement) {
    fs.logging = false;
    held = FontReplacement::hold(fs, installed());
    ASSERT_TRUE(held.has_value());
    auto path = replacement.makeTemporaryPath();
    ASSERT_TRUE(path.has_value());
    temp = *path;
    ASSERT_TRUE(fs.writeFile(temp, newBytes, platform::WriteMode::Replace));
    fs.logging = true;
  }
  bool holdsNewBytes(FaultyFileSystem& fs, const platform::FileHandle& landed) {
    auto bytes = fs.readAt(landed, 0, newBytes.size() + 1);
    return bytes && *bytes == newBytes;
  }

  // The replacement and the clean-up, as the update runs them.
  UpdateResult run(FaultyFileSystem& fs) {
    FontReplacement replacement(fs, system);
    prepare(fs, replacement);
    UpdateResult result = replacement.replace(
        *held, temp, [&](const platform::FileHandle& landed) { return holdsNewBytes(fs, landed); });
    return replacement.removeTemporaryFile(temp, result);
  }
  UpdateResult runFailingVerification(FaultyFileSystem& fs, bool outOfMemory = false) {
    FontReplacement replacement(fs, system);
    prepare(fs, replacement);
    return replacement.replace(*held, temp, [outOfMemory](const platform::FileHandle&) -> bool {
      if (outOfMemory) throw std::bad_alloc();
      return false;
    });
  }

  Layout layout() const { return {installed(), fontDir(), tempDir(), ""}; }

  static std::optional<std::vector<uint8_t>> fixturesRead(const std::string& path) {
    return platform::systemFileSystem().readFile(path);
  }

  test_support::TempDir root;
  FakeSystem system;
  std::optional<HeldFont> held;
  std::string temp;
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

// A verification that fails, or runs out of memory, puts the old file back.
TEST_F(Replacement, FailedVerificationPutsTheOldFileBack) {
  for (const bool outOfMemory : {false, true}) {
    SCOPED_TRACE(outOfMemory ? "out of memory" : "failed");
    ASSERT_TRUE(root.writeFile(std::string("fonts/") + kFontName, oldBytes));
    ASSERT_EQ(::chmod(installed().c_str(), kOldPermissions), 0);
    FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
    EXPECT_EQ(runFailingVerification(fs, outOfMemory), UPDATE_ERR_WRITE_FONT);
    EXPECT_EQ(fixturesRead(installed()), oldBytes);
    EXPECT_EQ(modeOf(installed()), kOldPermissions);
    EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
  }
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
  fs.refuseDeletion(tempDir() + "/120");  // time 12, first random 0
  EXPECT_EQ(run(fs), UPDATE_ERR_DELETE_TEMP);
  EXPECT_EQ(fixturesRead(installed()), newBytes);
}

TEST_F(Replacement, SymbolicLinkIsNotHeld) {
  ASSERT_TRUE(root.makeSymlink(installed(), "fonts/link.otf"));
  ASSERT_TRUE(root.makeSymlink(fontDir(), "linked"));
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  EXPECT_FALSE(FontReplacement::hold(fs, root.at("fonts/link.otf")).has_value());
  EXPECT_FALSE(FontReplacement::hold(fs, root.at("linked/") + kFontName).has_value());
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
    if (call.path == root.at("fonts/" + newName + "-2") || call.path == root.at("fonts/" + oldName + "-2"))
      usedSecondNames = true;
  EXPECT_TRUE(usedSecondNames);
}

// Where no hard link can be made (vfat, exFAT; another user's file under protected hard
// links), the old font is kept as a copy with its permissions while the new one is put in.
TEST_F(Replacement, WithoutHardLinksTheOldFontIsKeptAsACopy) {
  for (int err : {EPERM, EOPNOTSUPP, EMLINK}) {
    SetUp();
    FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
    fs.refuseLinks(err);
    fs.refuseExchange();
    EXPECT_EQ(run(fs), UPDATE_SUCCESS) << err;
    EXPECT_EQ(fixturesRead(installed()), newBytes);
    EXPECT_EQ(modeOf(installed()), kOldPermissions);
    EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
    expectCallsAre(layout(), fs.calls(), replacementSteps(fixtureCapabilities(), true));

    // A failed verification puts the copy back, with the old permissions, and (where this
    // process may give them) the old owner and extended attributes.
    SetUp();
    const std::string note = "licensee's note";
    const bool attributes = ::setxattr(installed().c_str(), "user.note", note.data(), note.size(), 0) == 0;
    const bool owner = ::geteuid() == 0 && ::chown(installed().c_str(), kNobody, kNobody) == 0;
    FaultyFileSystem failing(platform::systemFileSystem(), tempDir());
    failing.refuseLinks(err);
    failing.refuseExchange();
    EXPECT_EQ(runFailingVerification(failing), UPDATE_ERR_WRITE_FONT);
    EXPECT_EQ(fixturesRead(installed()), oldBytes);
    EXPECT_EQ(modeOf(installed()), kOldPermissions);
    EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
    struct stat st {};
    ASSERT_EQ(::lstat(installed().c_str(), &st), 0);
    if (owner) {
      EXPECT_EQ(st.st_uid, kNobody) << err;
    }
    char value[64] = {};
    if (attributes) {
      EXPECT_EQ(::getxattr(installed().c_str(), "user.note", value, sizeof value), ssize_t(note.size())) << err;
    }
  }
}

// A file put at the installed name after its last check, right before the swap, is swapped
// straight back: it stays at the name, and nothing of ours is left beside it.
TEST_F(Replacement, FilePutAtTheNameRightBeforeTheSwapIsSwappedBack) {
  const std::vector<uint8_t> otherBytes = bytesOf("a file its owner saved just now");
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.beforeCall("exchangeAt", "", [&] {
    ASSERT_TRUE(root.writeFile("fonts/saved", otherBytes));
    ASSERT_EQ(::rename(root.at("fonts/saved").c_str(), installed().c_str()), 0);
  });
  EXPECT_EQ(run(fs), UPDATE_ERR_ACCESS);
  EXPECT_EQ(fixturesRead(installed()), otherBytes);
  EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
}

// A revision that did not verify and cannot be swapped back (the volume failing): the old
// font is kept under a name that no later run takes for a leftover.
TEST_F(Replacement, OldFontThatCannotBePutBackIsKept) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  const std::vector<Step> steps = replacementSteps(fixtureCapabilities());
  const auto opened = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.op == std::string("openFileAt"); });
  ASSERT_NE(opened, steps.end());
  // The verification opens what landed; the next call puts the old font back.
  fs.failAt(FaultyFileSystem::Mode::Once, static_cast<size_t>(opened - steps.begin()) + 1, EIO);
  EXPECT_EQ(runFailingVerification(fs), UPDATE_ERR_WRITE_FONT);
  const std::string kept = "." + std::string(kFontName) + FontReplacement::kKeptSuffix;
  EXPECT_EQ(namesIn(fontDir()), (std::set<std::string>{kFontName, kept}));
  EXPECT_EQ(fixturesRead(root.at("fonts/" + kept)), oldBytes);

  FaultyFileSystem later(platform::systemFileSystem(), tempDir());
  FontReplacement next(later, system);
  std::optional<HeldFont> font = FontReplacement::hold(later, installed());
  ASSERT_TRUE(font.has_value());
  next.removeStaleSiblings(*font, [] { return true; });
  EXPECT_EQ(fixturesRead(root.at("fonts/" + kept)), oldBytes);
}

// A run killed between a verification that failed and the put-back leaves the old font, its
// only copy, at the sibling name, and at the installed name what did not verify: the next
// run's clean-up takes the sibling for a leftover only beside a font that is whole.
TEST_F(Replacement, OldFontLeftByAKillBeforeThePutBackStaysBesideAFontThatIsNotWhole) {
  struct Kill {};
  {
    FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
    // The second swap is the put-back.
    fs.beforeCall("exchangeAt", "", [] { throw Kill{}; }, 2);
    EXPECT_THROW(runFailingVerification(fs), Kill);
    held.reset();
  }  // the killed run's descriptors, and its locks, are gone
  const std::string sibling = root.at("fonts/." + std::string(kFontName) + FontReplacement::kNewSuffix);
  ASSERT_EQ(fixturesRead(sibling), oldBytes);
  ASSERT_EQ(fixturesRead(installed()), newBytes);
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "beside a whole font" : "beside a font that is not whole");
    FaultyFileSystem later(platform::systemFileSystem(), tempDir());
    FontReplacement next(later, system);
    std::optional<HeldFont> font = FontReplacement::hold(later, installed());
    ASSERT_TRUE(font.has_value());
    int asked = 0;
    next.removeStaleSiblings(*font, [&] { return ++asked, whole; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fixturesRead(sibling).has_value(), !whole);
  }
}

// A run killed right after the rename leaves the revised font at the name and the old one
// at a sibling name, neither entry yet on disk; on FAT a rename's entries are written with
// the files, apart from the removal of another name. Before the next run's clean-up removes
// the old font there, the font at the name and its folder are synced, and the folder again
// after the removal, by either clean-up.
TEST_F(Replacement, ALeftoverGoesOnlyOnceTheFontBesideItIsOnDisk) {
  struct Kill {};
  const std::vector<Step> steps = replacementSteps(fixtureCapabilities());
  const auto renamedSync = std::find_if(steps.begin(), steps.end(), [](const Step& step) {
    return std::string(step.op) == "syncHandle" && std::string(step.role) == "dir";
  });
  ASSERT_NE(renamedSync, steps.end());
  const int syncs = static_cast<int>(std::count_if(steps.begin(), renamedSync + 1, [](const Step& step) {
    return std::string(step.op) == "syncHandle";
  }));
  for (const bool beforeTheUpdate : {true, false}) {
    SCOPED_TRACE(beforeTheUpdate ? "the run's clean-up before its updates" : "the font's own");
    ::unlink(installed().c_str());
    ASSERT_TRUE(root.writeFile("fonts/" + std::string(kFontName), oldBytes));
    ASSERT_EQ(::chmod(installed().c_str(), kOldPermissions), 0);
    {
      FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
      fs.beforeCall("syncHandle", "", [] { throw Kill{}; }, syncs);
      EXPECT_THROW(runFailingVerification(fs), Kill);
      held.reset();
    }
    ASSERT_EQ(fixturesRead(installed()), newBytes);
    std::set<std::string> siblings = namesIn(fontDir());
    siblings.erase(kFontName);
    ASSERT_EQ(siblings.size(), 1u);
    const std::string sibling = *siblings.begin();
    ASSERT_EQ(fixturesRead(root.at("fonts/" + sibling)), oldBytes);

    FaultyFileSystem later(platform::systemFileSystem(), tempDir());
    if (beforeTheUpdate) {
      auto folder = later.openFolder(fontDir());
      ASSERT_TRUE(folder.has_value());
      EXPECT_TRUE(FontReplacement::removeIfLeftover(later, *folder, sibling, [](const platform::FileHandle&) { return true; }));
    } else {
      FontReplacement next(later, system);
      std::optional<HeldFont> font = FontReplacement::hold(later, installed());
      ASSERT_TRUE(font.has_value());
      next.removeStaleSiblings(*font, [] { return true; });
    }
    EXPECT_EQ(namesIn(fontDir()), std::set<std::string>{kFontName});
    std::vector<std::string> calls;
    for (const Call& call : later.calls()) calls.push_back(call.op + std::string(" ") + roleOf(layout(), call.path));
    const auto removed = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
      return call.rfind("removeUnusedAt ", 0) == 0;
    });
    ASSERT_NE(removed, calls.end());
    for (const std::string synced : {"syncHandle installed", "syncHandle dir"})
      EXPECT_NE(std::find(calls.begin(), removed, synced), removed) << synced;
    EXPECT_NE(std::find(removed, calls.end(), "syncHandle dir"), calls.end()) << "the removal was not synced";
  }
}

TEST(TemporaryName, IsTimeAndRandomModulo255) {
  EXPECT_EQ(FontReplacement::temporaryFileName(12, 5), "125");
  EXPECT_EQ(FontReplacement::temporaryFileName(12, 255 + 5), "125");
  EXPECT_EQ(FontReplacement::temporaryFileName(1700000000, 254), "1700000000254");
  EXPECT_EQ(FontReplacement::temporaryFileName(12, 0), "120");
}

// A name that is taken, by another run's file or a planted (even dangling) link, is never
// used: the file is created in one exclusive step at the next free name.
TEST_F(Replacement, TemporaryPathSkipsTakenNames) {
  ASSERT_TRUE(root.writeFile("tmp/125", newBytes));
  const int otherRun = ::open(root.at("tmp/125").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(otherRun, LOCK_SH), 0);  // as a run that holds its temporary file does
  ASSERT_TRUE(root.makeSymlink(root.at("nowhere"), "tmp/126"));
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  system.randoms = {5, 6, 7};
  FontReplacement replacement(fs, system);
  EXPECT_EQ(replacement.makeTemporaryPath(), root.at("tmp/127"));
  EXPECT_FALSE(fixturesRead(root.at("nowhere")).has_value());
  EXPECT_EQ(fixturesRead(root.at("tmp/125")), newBytes);
  ::close(otherRun);
}

// Two runs that draw the same number: the second takes the next name, and neither's
// clean-up removes the other's file.
TEST_F(Replacement, RunsThatDrawTheSameNameKeepTheirOwnFiles) {
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  FakeSystem other;
  FontReplacement first(fs, system), second(fs, other);
  const auto a = first.makeTemporaryPath();
  const auto b = second.makeTemporaryPath();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, tempDir() + "/120");
  EXPECT_EQ(*b, tempDir() + "/121");
  // The second run failing and cleaning up with the first one's name leaves it alone.
  EXPECT_EQ(second.removeTemporaryFile(*a, UPDATE_ERR_WRITE_FONT), UPDATE_ERR_WRITE_FONT);
  EXPECT_TRUE(fixturesRead(*a).has_value());
  EXPECT_EQ(second.removeTemporaryFile(*b, UPDATE_SUCCESS), UPDATE_SUCCESS);
  EXPECT_FALSE(fixturesRead(*b).has_value());
  EXPECT_EQ(first.removeTemporaryFile(*a, UPDATE_SUCCESS), UPDATE_SUCCESS);
  EXPECT_TRUE(namesIn(tempDir()).empty());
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
  expectCallsAre(layout(), fs.calls(), replacementSteps(fixtureCapabilities()));
}

class ReplacementFault : public Replacement, public ::testing::WithParamInterface<FaultParam> {};

TEST_P(ReplacementFault, LeavesOldOrVerifiedRevisedFont) {
  const auto [mode, call, err] = GetParam();
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.failAt(mode, call, err);
  const UpdateResult result = run(fs);
  const bool from = mode == FaultyFileSystem::Mode::From;
  if (!from) {
    EXPECT_EQ(result, replacementSteps(fixtureCapabilities())[call].whenItFails) << updateResultName(result);
  }
  expectSafeOutcome(layout(), result, from, oldBytes, newBytes, kOldPermissions);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, ReplacementFault, everyFault(replacementSteps(fixtureCapabilities()).size()),
                         [](const auto& info) { return faultName(info.param, replacementSteps(fixtureCapabilities())); });

class CopyBackupFault : public Replacement, public ::testing::WithParamInterface<FaultParam> {};

TEST_P(CopyBackupFault, LeavesOldOrVerifiedRevisedFont) {
  const auto [mode, call, err] = GetParam();
  FaultyFileSystem fs(platform::systemFileSystem(), tempDir());
  fs.refuseLinks(EPERM);
  fs.refuseExchange();
  fs.failAt(mode, call, err);
  const UpdateResult result = run(fs);
  const bool from = mode == FaultyFileSystem::Mode::From;
  if (!from) {
    EXPECT_EQ(result, replacementSteps(fixtureCapabilities(), true)[call].whenItFails) << updateResultName(result);
  }
  expectSafeOutcome(layout(), result, from, oldBytes, newBytes, kOldPermissions);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CopyBackupFault,
                         everyFault(replacementSteps(fixtureCapabilities(), true).size()),
                         [](const auto& info) { return faultName(info.param, replacementSteps(fixtureCapabilities(), true)); });

}  // namespace
}  // namespace update_test
