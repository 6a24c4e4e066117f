// One font's update on a volume without extended attributes, where the licensee's "._"
// companion holds the font's codes and resource fork, down each path of the replacement.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "opentype/OpenTypeManager.h"
#include "platform/AppleDouble.h"
#include "platform/LinuxFileSystem.h"
#include "tests/update/FaultCases.h"
#include "tests/update/FaultyFileSystem.h"
#include "tests/update/UpdateTestFonts.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

constexpr uid_t kNobody = 65534;

struct Setting {
  const char* name;
  bool exchange;
  bool unnamedFiles;
  bool nobodysFont;
};

std::optional<uid_t> ownerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

// The font folder of one case on a ramfs, which has no extended attributes: the codes go
// into the "._" companion.
struct Case {
  explicit Case(const Setting& s) {
    mounted = ::mount("none", folders.fontDir().c_str(), "ramfs", 0, nullptr) == 0;
    folders.resetInstalled();
    if (s.nobodysFont) ::chown(folders.installed().c_str(), kNobody, kNobody);
  }
  ~Case() {
    if (mounted) ::umount2(folders.fontDir().c_str(), MNT_DETACH);
  }
  UpdateFolders folders;
  bool mounted = false;
};

std::vector<Step> stepsFor(const std::string& fontDir, const Setting& s) {
  const Capabilities here = probe(fontDir);
  const Capabilities c{here.unnamedFiles && s.unnamedFiles, here.exchange && s.exchange};
  std::vector<Step> steps = kBuildSteps;
  const std::vector<Step> replacement = replacementSteps(c);
  steps.insert(steps.end(), replacement.begin(), replacement.end());
  return steps;
}

// The licensee's own companion (a Mac's, other codes) beside a font on a volume without
// extended attributes: where the old font is kept under a second name rather than swapped,
// a revision that does not verify still leaves it as it was, and one that lands leaves no
// companion of the backup behind.
TEST(FallbackFault, LicenseesCompanionIsBackWhenTheRevisionDoesNotVerify) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "needs root to mount a ramfs";
  const Setting settings[] = {
      {"exchange", true, true, false},
      {"no exchange", false, true, false},
      {"neither", false, false, false},
      {"no exchange, root beside the owner", false, true, true},
  };
  const std::string name = fixtures::fontFileName("Reg");
  const std::vector<uint8_t> mac = platform::appledouble::makeCompanionRecord(0x4C57464E, 0x41535044);
  for (const Setting& s : settings)
    for (const bool verified : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (verified ? ", verified" : ", not verified"));
      Case c(s);
      if (!c.mounted) GTEST_SKIP() << "cannot mount a ramfs here";
      const std::string companion = c.folders.fontDir() + "/._" + name;
      ASSERT_TRUE(platform::systemFileSystem().writeFile(companion, mac, platform::WriteMode::Replace));
      if (s.nobodysFont) {
        ASSERT_EQ(::chown(companion.c_str(), kNobody, kNobody), 0);
      }
      const std::vector<Step> steps = stepsFor(c.folders.fontDir(), s);
      FaultyFileSystem fs(platform::systemFileSystem(), c.folders.tempDir());
      if (!s.exchange) fs.refuseExchange();
      if (!s.unnamedFiles) fs.refuseUnnamedFiles();
      if (!verified) {
        ASSERT_TRUE(failVerification(fs, steps));
      }
      FakeSystem system;
      OpenTypeManager manager(fs, &c.folders.lookup, system);
      EXPECT_EQ(manager.updateOpenTypeDiff(c.folders.target(), nullptr, nullptr, 1, 0),
                verified ? UPDATE_SUCCESS : UPDATE_ERR_WRITE_FONT);
      EXPECT_EQ(allNamesIn(c.folders.fontDir()), (std::set<std::string>{name, "._" + name}));
      if (verified) {
        EXPECT_EQ(platform::appledouble::readCodes(bytesAt(companion)),
                  std::make_pair(FontReplacement::kFileType, FontReplacement::kFileCreator));
      } else {
        EXPECT_EQ(bytesAt(c.folders.installed()), c.folders.oldBytes);
        EXPECT_EQ(bytesAt(companion), mac);
      }
      EXPECT_EQ(ownerOf(companion), s.nobodysFont ? kNobody : ::geteuid());
    }
}

}  // namespace
}  // namespace update_test
