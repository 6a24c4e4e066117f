// Another user's changes to the font's folder at the exact step of an update, made through
// the file-system service's hook as the attacker's inotify loop made them: the update
// replaces only the file it read, in the folder it resolved, and reports what it found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "opentype/OpenTypeManager.h"
#include "platform/LinuxFileSystem.h"
#include "tests/update/FaultCases.h"
#include "tests/update/FaultyFileSystem.h"
#include "tests/update/UpdateTestFonts.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/FontReplacement.h"

namespace update_test {
namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
  return platform::systemFileSystem().readFile(path).value_or(std::vector<uint8_t>{});
}

// A font folder of the attacker's, and beside it the victim's folder with a font of the
// same name; one update through the hooking file system.
struct Scene {
  Scene() {
    EXPECT_TRUE(folders.root.writeFile("victim/" + fontName(), folders.oldBytes));
    EXPECT_EQ(::chmod(victimFont().c_str(), 0644), 0);
    struct stat st {};
    EXPECT_EQ(::stat(victimFont().c_str(), &st), 0);
    victimInode = st.st_ino;
  }

  UpdateResult update() {
    OpenTypeManager manager(fs, &folders.lookup, system);
    return manager.updateOpenTypeDiff(folders.target(), nullptr, nullptr, 1, 0);
  }
  // The font's folder renamed away, a link to the victim's folder in its place.
  void swapFolderForLink() {
    ASSERT_EQ(::rename(folders.fontDir().c_str(), moved().c_str()), 0);
    ASSERT_EQ(::symlink(victimDir().c_str(), folders.fontDir().c_str()), 0);
  }
  // Another file renamed over the installed name: `fill` makes it at a scratch name.
  void swapFileAtTheName(const std::function<void(const std::string&)>& fill) {
    const std::string scratch = folders.fontDir() + "/scratch";
    fill(scratch);
    ASSERT_EQ(::rename(scratch.c_str(), folders.installed().c_str()), 0);
  }
  void expectVictimUntouched() {
    EXPECT_EQ(readBytes(victimFont()), folders.oldBytes);
    EXPECT_EQ(modeOf(victimFont()), 0644u);
    struct stat st {};
    ASSERT_EQ(::stat(victimFont().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, victimInode);
    EXPECT_EQ(allNamesIn(victimDir()), std::set<std::string>{fontName()});
  }

  static std::string fontName() { return fixtures::fontFileName("Reg"); }
  std::string moved() const { return folders.root.at("fonts.away"); }
  std::string victimDir() const { return folders.root.at("victim"); }
  std::string victimFont() const { return victimDir() + "/" + fontName(); }

  UpdateFolders folders;
  FaultyFileSystem fs{platform::systemFileSystem(), folders.tempDir()};
  FakeSystem system;
  ino_t victimInode = 0;
};

// The revised font of an undisturbed run.
std::vector<uint8_t> revisedFont() {
  Scene clean;
  EXPECT_EQ(clean.update(), UPDATE_SUCCESS);
  return readBytes(clean.folders.installed());
}

// The folder swapped for a link to another folder holding a font of the same name, at each
// step from the load to the verification: before the load the link is refused; after it
// the update goes on in the folder it holds (now under the other name), and the other
// folder is never touched.
TEST(Attack, FolderSwappedForALinkAtAnyStepReplacesNothingBehindTheLink) {
  struct Step {
    const char* op;
    int occurrence;
    UpdateResult expected;
  };
  const Step steps[] = {
      {"openFolder", 1, UPDATE_ERR_READ_FONT},   // the load
      {"readWhole", 1, UPDATE_SUCCESS},          // between opening and reading
      {"openRegularFile", 1, UPDATE_SUCCESS},    // the start of the replacement
      {"createFileAt", 2, UPDATE_SUCCESS},       // the new file beside the font
      {"linkFileAt", 1, UPDATE_SUCCESS},         // its name
      {"exchangeAt", 1, UPDATE_SUCCESS},         // the swap
      {"openFileAt", 2, UPDATE_SUCCESS},         // the verification
  };
  const std::vector<uint8_t> expectedRevised = revisedFont();
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.op) + " #" + std::to_string(step.occurrence));
    Scene scene;
    scene.fs.beforeCall(step.op, "", [&] { scene.swapFolderForLink(); }, step.occurrence);
    EXPECT_EQ(scene.update(), step.expected);
    scene.expectVictimUntouched();
    if (step.expected == UPDATE_SUCCESS) {
      EXPECT_EQ(readBytes(scene.moved() + "/" + Scene::fontName()), expectedRevised);
      EXPECT_EQ(namesIn(scene.moved()), std::set<std::string>{Scene::fontName()});
    }
    EXPECT_TRUE(namesIn(scene.folders.tempDir()).empty());
  }
}

// Another file put at the installed name after the read: right before the swap the name is
// seen not to hold the file read any more, and nothing is replaced.
TEST(Attack, FileReplacedAfterTheReadIsLeftAlone) {
  Scene scene;
  const std::vector<uint8_t> other = {'O', 'T', 'T', 'O', 'x'};
  scene.fs.beforeCall("linkFileAt", "", [&] {
    scene.swapFileAtTheName([&](const std::string& scratch) { ASSERT_TRUE(fixtures::writeFile(scratch, other)); });
  });
  EXPECT_EQ(scene.update(), UPDATE_ERR_ACCESS);
  EXPECT_EQ(readBytes(scene.folders.installed()), other);
  EXPECT_EQ(namesIn(scene.folders.fontDir()), std::set<std::string>{Scene::fontName()});
  EXPECT_TRUE(namesIn(scene.folders.tempDir()).empty());
}

// The old font put back at the name, or a FIFO, between the swap and the verification: a
// word sum cannot tell the old font from the revised one (both sum to 0xB1B0AFBA), the bytes
// can; a FIFO is refused without waiting. The run reports the failure and the old font is
// back at the name.
TEST(Attack, WhatLandedIsVerifiedByItsBytes) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "old font");
    Scene scene;
    scene.fs.beforeCall("openFileAt", "", [&] {
      scene.swapFileAtTheName([&](const std::string& scratch) {
        if (fifo) ASSERT_EQ(::mkfifo(scratch.c_str(), 0644), 0);
        else ASSERT_TRUE(fixtures::writeFile(scratch, scene.folders.oldBytes));
      });
    }, 2);
    EXPECT_EQ(scene.update(), UPDATE_ERR_WRITE_FONT);
    EXPECT_EQ(readBytes(scene.folders.installed()), scene.folders.oldBytes);
  }
}

// Leftovers of killed runs (64 of each sibling name, as many as names are tried) do not
// block the font: the update removes this user's that no run holds, and only those.
TEST(Attack, LeftoversOfKilledRunsAreRemovedUnlessARunHoldsThem) {
  Scene scene;
  UpdateFolders& folders = scene.folders;
  const std::string fontName = Scene::fontName();
  std::vector<std::string> names;
  for (const char* suffix : {FontReplacement::kNewSuffix, FontReplacement::kOldSuffix})
    for (int attempt = 0; attempt < FontReplacement::kNameAttempts; ++attempt)
      names.push_back(FontReplacement::siblingPath(fontName, suffix, attempt));
  for (const std::string& name : names) ASSERT_TRUE(folders.root.writeFile("fonts/" + name, std::string("left")));
  // One that another run holds open (every run holds a shared lock on its files).
  const int held = ::open((folders.fontDir() + "/" + names[5]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  // A planted link named like a leftover is no file of ours.
  const std::string planted = FontReplacement::siblingPath(fontName, FontReplacement::kOldSuffix, 70);
  ASSERT_TRUE(folders.root.makeSymlink(scene.victimFont(), "fonts/" + planted));

  EXPECT_EQ(scene.update(), UPDATE_SUCCESS);
  EXPECT_EQ(namesIn(folders.fontDir()), (std::set<std::string>{fontName, names[5], planted}));
  scene.expectVictimUntouched();
  ::close(held);
}

}  // namespace
}  // namespace update_test
