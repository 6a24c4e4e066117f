#pragma once
// The file-system calls of one update in order, the result when one of them fails, and the
// invariant that must hold after any fault.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "manifest/Manifest.h"
#include "update/FontReplacement.h"
#include "platform/LinuxFileSystem.h"
#include "tests/update/FaultyFileSystem.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {

struct Step {
  const char* op;
  const char* role;
  UpdateResult whenItFails;  // when this call alone fails
};

// What the file system under a folder can do, as the replacement's path through it depends
// on it: unnamed files (O_TMPFILE; not on overlayfs before Linux 6.6) and atomic exchange.
struct Capabilities {
  bool unnamedFiles = false;
  bool exchange = false;
};

inline Capabilities probe(const std::string& dir);

// Those of the folder the tests' fixture trees are made in.
inline Capabilities fixtureCapabilities() {
  static const Capabilities c = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/probe-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return Capabilities{};
    const Capabilities found = probe(templ);
    ::rmdir(templ.c_str());
    return found;
  }();
  return c;
}

inline Capabilities probe(const std::string& dir) {
  Capabilities c;
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  c.unnamedFiles = fd >= 0;
  if (fd >= 0) ::close(fd);
  const std::string a = dir + "/.probe-a", b = dir + "/.probe-b";
  ::close(::open(a.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ::close(::open(b.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  c.exchange = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  return c;
}

// Before the replacement: the font held and loaded, the temporary file made, the diff read,
// the temporary file written.
inline const std::vector<Step> kBuildSteps = {
    {"openFolder", "dir", UPDATE_ERR_READ_FONT},  // load
    {"openFileAt", "installed", UPDATE_ERR_READ_FONT},
    {"readWhole", "installed", UPDATE_ERR_READ_FONT},
    {"contentsOfFolder", "dir", UPDATE_SUCCESS},  // leftovers of killed runs: none to remove
    {"temporaryDirectory", "temp", UPDATE_ERR_WRITE_FONT},
    {"openFolder", "temp", UPDATE_ERR_WRITE_FONT},
    {"contentsOfFolder", "temp", UPDATE_SUCCESS},
    {"createFileAt", "temp", UPDATE_ERR_WRITE_FONT},  // created exclusively
    {"openRegularFile", "diff", UPDATE_ERR_READ_DIFF},
    {"readWhole", "diff", UPDATE_ERR_READ_DIFF},
    {"openRegularFile", "manifest", UPDATE_ERR_READ_DIFF},  // absent: the update goes on without it
    {"writeFile", "temp", UPDATE_ERR_WRITE_FONT},
};

// The replacement and the clean-up of the temporary file, on a file system that can do
// what `c` says; `linksRefused`: every hard link refused (the old font is then copied).
inline std::vector<Step> replacementSteps(Capabilities c, bool linksRefused = false) {
  std::vector<Step> steps = {
      {"attributesAt", "installed", UPDATE_ERR_ACCESS},
      {"isDeletableAt", "installed", UPDATE_ERR_ACCESS},
      {"openRegularFile", "temp", UPDATE_ERR_COPY_FONT},
      // The temporary name goes early; when it cannot, the clean-up at the end tries again.
      {"attributesOfItemAtPath", "temp", UPDATE_SUCCESS},
      {"isDeletableFileAtPath", "temp", UPDATE_SUCCESS},
      {"removeItemAtPath", "temp", UPDATE_SUCCESS},
      // Where the file system has no unnamed files this is refused and a named one is made.
      {"createFileAt", "unnamed", UPDATE_ERR_COPY_FONT},
  };
  if (!c.unnamedFiles) steps.push_back({"createFileAt", "new", UPDATE_ERR_COPY_FONT});
  const char* fresh = c.unnamedFiles ? "unnamed" : "new";
  steps.insert(steps.end(), {{"copyContents", fresh, UPDATE_ERR_COPY_FONT},
                             {"carryOwnerAndAttributes", fresh, UPDATE_ERR_WRITE_FONT},
                             {"setTypeAndCreatorAt", fresh, UPDATE_ERR_WRITE_FONT},
                             {"setPermissionsOf", fresh, UPDATE_ERR_WRITE_FONT},
                             {"syncHandle", fresh, UPDATE_ERR_COPY_FONT}});
  if (c.unnamedFiles)
    steps.insert(steps.end(), {{"linkFileAt", "new", UPDATE_ERR_COPY_FONT},
                               {"setTypeAndCreatorAt", "new", UPDATE_ERR_WRITE_FONT}});
  steps.push_back({"attributesAt", "installed", UPDATE_ERR_ACCESS});
  const bool exchange = c.exchange && !linksRefused;
  steps.push_back({"exchangeAt", "new->installed", UPDATE_ERR_COPY_FONT});
  // What the swap took from the name must be the file read; where that cannot be told it
  // goes back.
  if (exchange) steps.push_back({"attributesAt", "new", UPDATE_ERR_ACCESS});
  if (!exchange) {
    steps.push_back({"linkAt", "old", UPDATE_ERR_COPY_FONT});
    if (linksRefused)
      steps.insert(steps.end(), {{"createFileAt", "old", UPDATE_ERR_COPY_FONT},
                                 {"copyContents", "old", UPDATE_ERR_COPY_FONT},
                                 {"carryOwnerAndAttributes", "old", UPDATE_ERR_COPY_FONT},
                                 {"setPermissionsOf", "old", UPDATE_ERR_COPY_FONT},
                                 {"syncHandle", "old", UPDATE_ERR_COPY_FONT}});
    steps.push_back({"attributesAt", "old", UPDATE_ERR_ACCESS});
    // A copy, unlike a link, tells nothing of what the name holds by now.
    if (linksRefused) steps.push_back({"attributesAt", "installed", UPDATE_ERR_ACCESS});
    steps.push_back({"renameAt", "new->installed", UPDATE_ERR_COPY_FONT});
  }
  const char* backup = exchange ? "new" : "old";
  // The rename on disk: the folder, and the files now at the names (FAT writes their entries
  // with them); after a swap the old font, held as "installed", is at the backup's name.
  steps.insert(steps.end(), {{"syncHandle", "dir", UPDATE_ERR_COPY_FONT}, {"syncHandle", fresh, UPDATE_ERR_COPY_FONT}});
  if (exchange) steps.push_back({"syncHandle", "installed", UPDATE_ERR_COPY_FONT});
  steps.insert(steps.end(), {{"openFileAt", "installed", UPDATE_ERR_WRITE_FONT},  // verification
                             {"readAt", "installed", UPDATE_ERR_WRITE_FONT},
                             {"attributesAt", backup, UPDATE_ERR_DELETE_TEMP},
                             {"removeAt", backup, UPDATE_ERR_DELETE_TEMP},
                             // The temporary file is gone: the clean-up finds nothing,
                             // unless it cannot tell.
                             {"attributesOfItemAtPath", "temp", UPDATE_ERR_DELETE_TEMP}});
  return steps;
}

struct Layout {
  std::string installed;
  std::string fontDir;
  std::string tempDir;
  std::string diffPath;
};

// What a path of a logged call is.
inline std::string roleOf(const Layout& layout, const std::string& path) {
  const size_t arrow = path.find(" -> ");
  if (arrow != std::string::npos) return roleOf(layout, path.substr(0, arrow)) + "->" + roleOf(layout, path.substr(arrow + 4));
  if (path.find("(unnamed)") != std::string::npos) return path.rfind(layout.fontDir, 0) == 0 ? "unnamed" : path;
  if (path.find(FontReplacement::kNewSuffix) != std::string::npos) return "new";
  if (path.find(FontReplacement::kOldSuffix) != std::string::npos) return "old";
  if (path == layout.installed) return "installed";
  if (path == layout.fontDir) return "dir";
  if (path == layout.diffPath) return "diff";
  if (path == manifest::manifestPathFor(layout.diffPath)) return "manifest";
  if (path.rfind(layout.tempDir, 0) == 0) return "temp";
  return path;
}

inline void expectCallsAre(const Layout& layout, const std::vector<Call>& calls, const std::vector<Step>& steps) {
  std::vector<std::string> seen, expected;
  for (const Call& call : calls) seen.push_back(call.op + std::string(" ") + roleOf(layout, call.path));
  for (const Step& step : steps) expected.push_back(step.op + std::string(" ") + step.role);
  EXPECT_EQ(seen, expected);
}

inline std::vector<uint8_t> bytesAt(const std::string& path) {
  return platform::systemFileSystem().readFile(path).value_or(std::vector<uint8_t>{});
}

// After any fault: the old font or the verified revised font at the installed path, with
// the old permissions. Nothing of ours is left beside it or in the temporary folder unless
// the result says a file could not be removed, or every later call failed as well; even
// then only the clearly named siblings, a backup being the old font.
inline void expectSafeOutcome(const Layout& layout, UpdateResult result, bool everyLaterCallFailed,
                              const std::vector<uint8_t>& oldBytes, const std::vector<uint8_t>& revisedBytes,
                              uint32_t oldPermissions) {
  const std::vector<uint8_t> now = bytesAt(layout.installed);
  const bool revised = now == revisedBytes;
  EXPECT_TRUE(revised || now == oldBytes) << "installed path holds neither font";
  EXPECT_EQ(modeOf(layout.installed), oldPermissions);
  if (result == UPDATE_SUCCESS) {
    EXPECT_TRUE(revised);
  } else if (result != UPDATE_ERR_DELETE_TEMP && !everyLaterCallFailed) {
    EXPECT_FALSE(revised) << updateResultName(result);
  }
  const bool leftoversAllowed = everyLaterCallFailed || result == UPDATE_ERR_DELETE_TEMP;
  const std::string fontName = layout.installed.substr(layout.installed.rfind('/') + 1);
  for (const std::string& name : namesIn(layout.fontDir)) {
    if (name == fontName) continue;
    EXPECT_TRUE(leftoversAllowed) << "left behind: " << name;
    const bool isOld = name.find(FontReplacement::kOldSuffix) != std::string::npos;
    EXPECT_TRUE(isOld || name.find(FontReplacement::kNewSuffix) != std::string::npos) << name;
    // A backup is the old font; only when every later call failed may a copy of it have
    // been cut short, the old font then still in place.
    if (isOld && !(everyLaterCallFailed && now == oldBytes)) {
      EXPECT_EQ(bytesAt(layout.fontDir + "/" + name), oldBytes);
    }
  }
  if (!namesIn(layout.tempDir).empty()) {
    EXPECT_TRUE(leftoversAllowed) << "temporary file left behind";
  }
}

// Makes the verification's read of what landed fail once: the replacement then puts the old
// font back. False where the steps have no such read.
inline bool failVerification(FaultyFileSystem& fs, const std::vector<Step>& steps) {
  const auto read = std::find_if(steps.begin(), steps.end(), [](const Step& step) {
    return std::string(step.op) == "readAt" && std::string(step.role) == "installed";
  });
  if (read == steps.end()) return false;
  fs.failAt(FaultyFileSystem::Mode::Once, static_cast<size_t>(read - steps.begin()), EIO);
  return true;
}

// Fault parameters: mode, index of the call, errno.
using FaultParam = std::tuple<FaultyFileSystem::Mode, size_t, int>;

inline auto everyFault(size_t calls) {
  return ::testing::Combine(::testing::Values(FaultyFileSystem::Mode::Once, FaultyFileSystem::Mode::From),
                            ::testing::Range<size_t>(0, calls), ::testing::Values(EIO, ENOSPC, EACCES));
}

inline std::string faultName(const FaultParam& param, const std::vector<Step>& steps) {
  const auto [mode, call, err] = param;
  std::string name = mode == FaultyFileSystem::Mode::Once ? "once_" : "from_";
  name += std::to_string(call) + "_" + steps[call].op + "_";
  return name + (err == EIO ? "EIO" : err == ENOSPC ? "ENOSPC" : "EACCES");
}

}  // namespace update_test
