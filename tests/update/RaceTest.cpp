// Two runs revising the same font at once without a lock in common (a user's wizard and
// root's unattended run): run A paused right before one of its file-system calls while run
// B goes through a whole update, then A goes on. The installed name holds the old font or
// the revised one, byte for byte, with its mode, and nothing of either run is left behind.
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
    const auto verification = std::find_if(steps.begin(), steps.end(), [](const Step& step) {
      return std::string(step.op) == "syncHandle" && std::string(step.role) == "dir";
    }) + 1;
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
