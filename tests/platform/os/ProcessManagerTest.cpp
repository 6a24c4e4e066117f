/*
 * Runs ProcProcessManager over fixture /proc trees in scratch folders, and in the last test over
 * the real /proc. A check takes the path a caller would: walk() steps GetNextProcess from
 * kNoProcess until it fails, a pid found becomes a bundle location, and bundleName() turns that
 * location into a name. A tree has to be written before its walk begins, because the walk answers
 * from the listing it takes at its start. The error codes are part of the contract: paramErr for a
 * malformed argument, procNotFound for a well-formed one with no process behind it.
 */
#include "platform/os/ProcessManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/platform/os/FakeProcTree.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

using platform::testing::FakeProcess;
using test_support::TempDir;
using platform::testing::writeFakeProcTree;

// Goes both into the fixtures' "Uid:" lines and into the manager, so the owner filter gives the
// same result whichever account runs the tests. Uid 0 and kUser + 1 play the other users.
constexpr uid_t kUser = 1000;

// Feeds the number it got back in as the starting point of the next step, so it also checks that a
// returned number is valid input. Whatever error comes ends the loop, so a wrong code in mid-walk
// shows up as a list that is too short. gtest's ASSERT macros need a void function, hence EXPECT
// here.
std::vector<uint32_t> walk(ProcessManager& pm) {
  std::vector<uint32_t> pids;
  ProcessSerialNumber psn{0, kNoProcess};
  while (pm.GetNextProcess(&psn) == noErr) {
    EXPECT_EQ(psn.highLongOfPSN, kLinuxProcessHigh);
    pids.push_back(psn.lowLongOfPSN);
  }
  return pids;
}

std::string bundleName(ProcessManager& pm, uint32_t pid) {
  const ProcessSerialNumber psn{kLinuxProcessHigh, pid};
  FSRef location;
  if (pm.GetProcessBundleLocation(&psn, &location) != noErr) return "<no location>";
  HFSUniStr255 name;
  if (pm.FSGetCatalogInfo(&location, &name) != noErr) return "<no name>";
  std::string ascii;
  for (char16_t c : name.str()) ascii += c < 0x80 ? static_cast<char>(c) : '?';
  return ascii;
}

// The fixtures are out of order on purpose. Sorted as text the four pids would come as 2000, 300,
// 4194304, 45; sorted as numbers they come as 45, 300, 2000, 4194304.
TEST(ProcProcessManager, ListsThisUsersProcessesWithAnExecutableInRisingPidOrder) {
  TempDir dir;
  writeFakeProcTree(dir.path(), {
                                    {1, 0, "/usr/lib/systemd/systemd"},   // another user
                                    {2, kUser, std::nullopt},              // kernel thread: no exe
                                    {300, kUser, "/usr/bin/bash"},
                                    {2000, kUser, "/usr/bin/sleep"},      // after 300, though "2000" < "300"
                                    {45, kUser, "/usr/bin/less"},
                                    {4194304, kUser, "/usr/bin/top"},
                                    {77, kUser + 1, "/usr/bin/vim"},      // another user
                                });
  std::filesystem::create_directories(dir.path() + "/99");  // vanished: no status, no exe
  std::filesystem::create_directories(dir.path() + "/0123");  // not a pid
  ProcProcessManager pm(dir.path(), kUser);
  EXPECT_EQ(walk(pm), (std::vector<uint32_t>{45, 300, 2000, 4194304}));

  // Built by hand, not taken from a walk: a number with nothing after it must give procNotFound,
  // the normal end, and not paramErr.
  ProcessSerialNumber last{kLinuxProcessHigh, 4194304};
  EXPECT_EQ(pm.GetNextProcess(&last), procNotFound);
}

// The walk reads the tree's listing when it starts, not at each step (each step would read
// all of it again: a root run's walk over thousands of processes took minutes). A process
// that appears during a walk is the next walk's.
TEST(ProcProcessManager, AWalkListsTheTreeOnceAtItsStart) {
  TempDir dir;
  writeFakeProcTree(dir.path(), {{10, kUser, "/usr/bin/bash"}, {30, kUser, "/usr/bin/less"}});
  ProcProcessManager pm(dir.path(), kUser);
  ProcessSerialNumber psn{0, kNoProcess};
  ASSERT_EQ(pm.GetNextProcess(&psn), noErr);
  EXPECT_EQ(psn.lowLongOfPSN, 10u);
  // Adds to the tree, as existing folders are accepted. A pid that already has its `exe` link must
  // not be listed again: creating the link a second time would throw.
  writeFakeProcTree(dir.path(), {{20, kUser, "/usr/bin/top"}});
  std::filesystem::remove_all(dir.path() + "/30");
  // 30 ended meanwhile: the walk passes over it; 20 came after the walk began.
  EXPECT_EQ(pm.GetNextProcess(&psn), procNotFound);
  // The same manager starts over from kNoProcess and must take a new listing, so the old one, 10
  // and 30, may not outlive its walk.
  EXPECT_EQ(walk(pm), (std::vector<uint32_t>{10, 20}));
}

// A missing root reads like an empty one: a caller's loop runs zero times and gets no separate
// error.
TEST(ProcProcessManager, EmptyOrMissingTreeHasNoFirstProcess) {
  TempDir dir;
  ProcessSerialNumber psn{0, kNoProcess};
  EXPECT_EQ(ProcProcessManager(dir.path(), kUser).GetNextProcess(&psn), procNotFound);
  EXPECT_EQ(ProcProcessManager(dir.path() + "/missing", kUser).GetNextProcess(&psn), procNotFound);
}

TEST(ProcProcessManager, RejectsBadArguments) {
  TempDir dir;
  writeFakeProcTree(dir.path(), {{10, kUser, "/usr/bin/bash"}});
  ProcProcessManager pm(dir.path(), kUser);
  EXPECT_EQ(pm.GetNextProcess(nullptr), paramErr);
  ProcessSerialNumber system{0, kSystemProcess};
  EXPECT_EQ(pm.GetNextProcess(&system), paramErr);
  // Pid 10 exists in the tree, so the number is refused for its high half alone.
  ProcessSerialNumber unknownKind{7, 10};
  EXPECT_EQ(pm.GetNextProcess(&unknownKind), paramErr);

  FSRef location;
  EXPECT_EQ(pm.GetProcessBundleLocation(nullptr, &location), paramErr);
  const ProcessSerialNumber listed{kLinuxProcessHigh, 10};
  EXPECT_EQ(pm.GetProcessBundleLocation(&listed, nullptr), paramErr);
  EXPECT_EQ(pm.GetProcessBundleLocation(&system, &location), paramErr);
  // Correct high half, but no folder 11 in the tree: procNotFound, where the malformed numbers
  // above gave paramErr.
  const ProcessSerialNumber gone{kLinuxProcessHigh, 11};
  EXPECT_EQ(pm.GetProcessBundleLocation(&gone, &location), procNotFound);

  HFSUniStr255 name;
  EXPECT_EQ(pm.FSGetCatalogInfo(nullptr, &name), paramErr);
  EXPECT_EQ(pm.FSGetCatalogInfo(&location, nullptr), paramErr);
}

TEST(ProcProcessManager, BundleLocationIsTheNearestEnclosingAppFolderElseTheExecutable) {
  struct Case {
    const char* executable;
    const char* location;
  };
  // The search goes from the executable outwards and stops at the first folder whose name ends in
  // ".app": tool lies in both Suite.app and Tool.app, and Tool.app wins. "notanapp" lacks the dot,
  // so that path stays whole.
  const Case cases[] = {
      {"/System/Applications/Font Book.app/Contents/MacOS/Font Book", "/System/Applications/Font Book.app"},
      {"/opt/Suite.app/Contents/Helpers/Tool.app/Contents/MacOS/tool", "/opt/Suite.app/Contents/Helpers/Tool.app"},
      {"/usr/bin/bash", "/usr/bin/bash"},
      {"/opt/Font Book.App/Font Book", "/opt/Font Book.App/Font Book"},  // ".app" is case-sensitive
      {"/opt/apps/Font Book.app", "/opt/apps/Font Book.app"},            // the executable itself
      {"/opt/notanapp/x", "/opt/notanapp/x"},
      {"/Font Book.app/x", "/Font Book.app"},
  };
  TempDir dir;
  std::vector<FakeProcess> processes;
  // Case i gets pid 100 + i, which lets the loop below find its process without a walk.
  for (uint32_t i = 0; i < std::size(cases); ++i) processes.push_back({100 + i, kUser, cases[i].executable});
  writeFakeProcTree(dir.path(), processes);
  ProcProcessManager pm(dir.path(), kUser);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].executable);
    // Checks the path rule by itself first, then through the `exe` link, so a failure tells
    // whether the rule or the reading of the link is at fault.
    EXPECT_EQ(bundleLocationOfExecutable(cases[i].executable), cases[i].location);
    const ProcessSerialNumber psn{kLinuxProcessHigh, 100 + i};
    FSRef location;
    ASSERT_EQ(pm.GetProcessBundleLocation(&psn, &location), noErr);
    EXPECT_EQ(location.path, cases[i].location);
  }
}

TEST(ProcProcessManager, FontBookFixturesGiveExactAndCaseVariantNames) {
  for (const auto& [exe, expected] :
       {std::pair{platform::testing::kFontBookExecutable, "Font Book.app"},
        std::pair{platform::testing::kFontBookCaseVariantExecutable, "font Book.app"}}) {
    // A new tree for each executable, since both sessions use the same pids and their links cannot
    // be made twice.
    TempDir dir;
    writeFakeProcTree(dir.path(), platform::testing::sessionWith(exe, kUser));
    ProcProcessManager pm(dir.path(), kUser);
    const auto pids = walk(pm);
    // Guards the indexing below. Rising pid order puts bash (120) at index 0 and the Font Book
    // process (2048) at index 2.
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_EQ(bundleName(pm, pids[0]), "bash");
    EXPECT_EQ(bundleName(pm, pids[2]), expected);
  }
}

TEST(ProcProcessManager, CatalogNameIsTheLastComponentInUtf16) {
  // The root does not exist: the name has to come from the path's text, with no process or file
  // behind it.
  ProcProcessManager pm("/nonexistent", kUser);
  struct Case {
    std::string path;
    OSErr err;
    std::u16string name;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  std::string longName;
  // 127 pairs make 254 UTF-16 units, so one more letter reaches the limit of 255 and two pass it.
  // The same name takes 508 bytes in UTF-8, so a limit counted in bytes would wrongly refuse it. A
  // name that is too long is refused, not cut.
  for (int i = 0; i < 127; ++i) longName += emoji;
  const Case cases[] = {
      {"/Applications/Font Book.app", noErr, u"Font Book.app"},
      {"/Applications/Font Book.app/", noErr, u"Font Book.app"},
      {"/opt/\xE6\x94\xB9\xE8\xA8\x82.app", noErr, u"\u6539\u8A02.app"},
      {"/opt/" + longName + "a", noErr, std::u16string(127, u'?') + u"a"},  // 255 units: fits
      {"/opt/" + longName + "ab", fnfErr, u""},                             // 256 units
      {"/opt/bad\xC3(name", fnfErr, u""},
      {"/opt/overlong\xC0\xAF", fnfErr, u""},
      {"/opt/surrogate\xED\xA0\x80", fnfErr, u""},
      {"/", paramErr, u""},
      {"", paramErr, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FSRef location{c.path};
    HFSUniStr255 name;
    ASSERT_EQ(pm.FSGetCatalogInfo(&location, &name), c.err);
    // The empty names in the failing cases are fillers; what the call leaves in `name` on an error
    // is not checked.
    if (c.err != noErr) continue;
    std::u16string got = name.str();
    // Folds each U+1F600 pair into one '?' to match the table: 255 units shrink to 128. The string
    // gets shorter as it goes, so its size is read anew each time, and `i + 1 <` keeps an empty
    // string from wrapping below zero.
    for (size_t i = 0; i + 1 < got.size(); ++i)
      if (got[i] == 0xD83D && got[i + 1] == 0xDE00) got.replace(i, 2, u"?");
    EXPECT_EQ(got, c.name);
  }
}

TEST(ProcProcessManager, RealProcListsThisProcess) {
  ProcProcessManager pm;
  const auto pids = walk(pm);
  const auto self = static_cast<uint32_t>(::getpid());
  ASSERT_NE(std::find(pids.begin(), pids.end(), self), pids.end());
  const ProcessSerialNumber psn{kLinuxProcessHigh, self};
  FSRef location;
  ASSERT_EQ(pm.GetProcessBundleLocation(&psn, &location), noErr);
  // Holds while no folder above the test program ends in ".app"; otherwise the location would be
  // that folder.
  EXPECT_EQ(location.path, std::filesystem::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace platform
