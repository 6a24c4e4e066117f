// Two runs revising the same font at once without a lock in common (a user's wizard and
// root's unattended run): run A paused right before one of its file-system calls while run
// B goes through a whole update, then A goes on. The installed name holds the old font or
// the revised one, byte for byte, with its mode, and nothing of either run is left behind.
// Paused at each of its calls in turn, A reports the revision or that the font was taken
// from it or already revised, and B the other.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "opentype/OpenTypeManager.h"
#include "platform/LinuxFileSystem.h"
#include "tests/update/FaultCases.h"
#include "tests/update/FaultyFileSystem.h"
#include "tests/update/UpdateTestFonts.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

// What the file system of the font's folder can do, the temporary folder of the second run
// (a root run's is not the user's) and the font's owner (another user's, revised by root).
struct Setting {
  const char* name;
  bool exchange;
  bool unnamedFiles;
  bool ownTempDir;
  bool nobodysFont;
  bool links = true;
};

struct Engine {
  Engine(UpdateFolders& folders, const Setting& s, const std::string& tempDir)
      : folders(folders), fs(platform::systemFileSystem(), tempDir) {
    if (!s.exchange) fs.refuseExchange();
    if (!s.unnamedFiles) fs.refuseUnnamedFiles();
    if (!s.links) fs.refuseLinks(EPERM);
  }
  UpdateResult update() {
    OpenTypeManager manager(fs, &folders.lookup, system);
    return manager.updateOpenTypeDiff(folders.target(), nullptr, nullptr, 1, 0);
  }
  UpdateFolders& folders;
  FaultyFileSystem fs;
  FakeSystem system;
};

std::vector<uint8_t> revisedFont() {
  UpdateFolders folders;
  Engine run(folders, {"", true, true, false, false}, folders.tempDir());
  EXPECT_EQ(run.update(), UPDATE_SUCCESS);
  return bytesAt(folders.installed());
}

std::optional<uid_t> ownerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

TEST(Race, SecondRunAtEveryStepOfTheFirstLeavesOneRevisionAndTellsTheTruth) {
  constexpr uid_t kNobody = 65534;
  const std::vector<uint8_t> revised = revisedFont();
  const Capabilities here = fixtureCapabilities();
  const Setting settings[] = {
      {"exchange", true, true, false, false},
      {"no exchange", false, true, false, false},
      {"no unnamed files", true, false, false, false},
      {"neither", false, false, false, false},
      {"root beside the owner", true, true, true, true},
      {"root beside the owner, no exchange", false, true, true, true},
      {"no exchange, no links (vfat)", false, false, false, false, false},
  };
  for (const Setting& s : settings) {
    if (s.nobodysFont && ::geteuid() != 0) continue;
    const Capabilities c{here.unnamedFiles && s.unnamedFiles, here.exchange && s.exchange};
    std::vector<Step> steps = kBuildSteps;
    const std::vector<Step> replacement = replacementSteps(c, !s.links);
    steps.insert(steps.end(), replacement.begin(), replacement.end());
    size_t lastLook = 0, rename = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
      const std::string op = steps[k].op, role = steps[k].role;
      // What tells A the name still holds the file read: a look at it, or a link made of it.
      if (rename == 0 && ((op == "attributesAt" && role == "installed") || (op == "linkAt" && s.links))) lastLook = k;
      if (op == "renameAt" && role == "new->installed") rename = k;
    }
    for (size_t k = 0; k < steps.size(); ++k) {
      int occurrence = 0;
      for (size_t j = 0; j <= k; ++j) occurrence += std::string(steps[j].op) == steps[k].op ? 1 : 0;
      SCOPED_TRACE(std::string(s.name) + ", B before A's call " + std::to_string(k) + " " + steps[k].op + " " +
                   steps[k].role);
      UpdateFolders folders;
      folders.root.makeDirectory("tmpB");
      ::chmod(folders.root.at("tmpB").c_str(), 0700);
      if (s.nobodysFont) {
        ASSERT_EQ(::chown(folders.installed().c_str(), kNobody, kNobody), 0);
      }
      const uid_t owner = s.nobodysFont ? kNobody : ::geteuid();
      Engine a(folders, s, folders.tempDir());
      UpdateResult resultB = UPDATE_ABORTED;
      a.fs.beforeCall(steps[k].op, "", [&] {
        Engine b(folders, s, s.ownTempDir ? folders.root.at("tmpB") : folders.tempDir());
        resultB = b.update();
      }, occurrence);
      const UpdateResult resultA = a.update();
      EXPECT_NE(resultB, UPDATE_ABORTED) << "B never ran";
      EXPECT_EQ(bytesAt(folders.installed()), revised);
      EXPECT_EQ(modeOf(folders.installed()), UpdateFolders::kOldPermissions);
      EXPECT_EQ(ownerOf(folders.installed()), owner);
      // One revision is reported, the other run refused; where the names cannot be swapped,
      // a revision that lands between A's last look at the name and its rename is replaced
      // by A's own, the same font, and both are told of theirs.
      const bool renameWindow = !c.exchange && k > lastLook && k <= rename;
      EXPECT_EQ((resultA == UPDATE_SUCCESS) + (resultB == UPDATE_SUCCESS), renameWindow ? 2 : 1)
          << "A " << updateResultName(resultA) << ", B " << updateResultName(resultB);
      for (const UpdateResult r : {resultA, resultB})
        EXPECT_TRUE(r == UPDATE_SUCCESS || r == UPDATE_ERR_ACCESS || r == UPDATE_ERR_READ_FONT) << updateResultName(r);
      EXPECT_EQ(allNamesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
      EXPECT_TRUE(allNamesIn(folders.tempDir()).empty());
      EXPECT_TRUE(allNamesIn(folders.root.at("tmpB")).empty());
    }
  }
}


// A second run that starts while the first one's revision is at the name and the old font
// at its backup: should the first run's verification then fail, the old font is back at the
// name byte for byte, whatever the file system can do (the backup is a copy where it has
// no hard links), and only the first run is told.
TEST(Race, SecondRunDuringTheVerificationLeavesTheBackupToPutBack) {
  const Capabilities here = fixtureCapabilities();
  const Setting settings[] = {
      {"exchange", true, true, false, false},
      {"no exchange", false, true, false, false},
      {"no exchange, no links (vfat)", false, false, false, false, false},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    const Capabilities c{here.unnamedFiles && s.unnamedFiles, here.exchange && s.exchange};
    std::vector<Step> steps = kBuildSteps;
    const std::vector<Step> replacement = replacementSteps(c, !s.links);
    steps.insert(steps.end(), replacement.begin(), replacement.end());
    const auto renamed = std::find_if(steps.begin(), steps.end(), [](const Step& step) {
      return std::string(step.op) == "syncHandle" && std::string(step.role) == "dir";
    });
    const auto verification = std::find_if(renamed, steps.end(), [](const Step& step) {
      return std::string(step.op) == "openFileAt" && std::string(step.role) == "installed";
    });
    ASSERT_NE(verification, steps.end());
    UpdateFolders folders;
    Engine a(folders, s, folders.tempDir());
    a.fs.failAt(FaultyFileSystem::Mode::Once, static_cast<size_t>(verification - steps.begin()), EIO);
    UpdateResult resultB = UPDATE_ABORTED;
    const auto syncs = std::count_if(steps.begin(), verification, [](const Step& step) {
      return std::string(step.op) == "syncHandle";
    });
    a.fs.beforeCall("syncHandle", "", [&] {
      Engine b(folders, s, folders.tempDir());
      resultB = b.update();
    }, static_cast<int>(syncs));
    EXPECT_EQ(a.update(), UPDATE_ERR_WRITE_FONT);
    EXPECT_EQ(resultB, UPDATE_ERR_READ_FONT);  // already revised
    EXPECT_EQ(bytesAt(folders.installed()), folders.oldBytes);
    EXPECT_EQ(modeOf(folders.installed()), UpdateFolders::kOldPermissions);
    EXPECT_EQ(allNamesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
    EXPECT_TRUE(allNamesIn(folders.tempDir()).empty());
  }
}

}  // namespace
}  // namespace update_test
