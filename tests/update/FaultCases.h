#pragma once
// The file-system calls of one update in order, the result when one of them fails, and the
// invariant that must hold after any fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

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

// Before the replacement: load, temporary name, diff, temporary file.
inline const std::vector<Step> kBuildSteps = {
    {"readFile", "installed", UPDATE_ERR_READ_FONT},  // load
    {"temporaryDirectory", "temp", UPDATE_ERR_WRITE_FONT},
    {"attributesOfItemAtPath", "temp", UPDATE_ERR_WRITE_FONT},  // is the name free?
    {"readFile", "diff", UPDATE_ERR_READ_DIFF},
    {"writeFile", "temp", UPDATE_ERR_WRITE_FONT},
};

// The replacement and the clean-up of the temporary file.
inline const std::vector<Step> kReplacementSteps = {
    {"attributesOfItemAtPath", "installed", UPDATE_ERR_ACCESS},
    {"isDeletableFileAtPath", "installed", UPDATE_ERR_ACCESS},
    {"copyItemAtPath", "new", UPDATE_ERR_COPY_FONT},
    {"setTypeAndCreator", "new", UPDATE_ERR_WRITE_FONT},
    {"setPosixPermissions", "new", UPDATE_ERR_WRITE_FONT},
    {"syncFile", "new", UPDATE_ERR_COPY_FONT},
    {"linkItemAtPath", "old", UPDATE_ERR_COPY_FONT},
    {"moveItemAtPath", "new->installed", UPDATE_ERR_COPY_FONT},
    {"syncDirectory", "dir", UPDATE_ERR_COPY_FONT},
    {"readFile", "installed", UPDATE_ERR_WRITE_FONT},  // verification
    {"removeItemAtPath", "old", UPDATE_ERR_DELETE_TEMP},
    {"attributesOfItemAtPath", "temp", UPDATE_SUCCESS},  // existence unknown: removal still tried
    {"isDeletableFileAtPath", "temp", UPDATE_ERR_DELETE_TEMP},
    {"removeItemAtPath", "temp", UPDATE_ERR_DELETE_TEMP},
};

// The same where no hard link can be made: the old file is kept as a copy instead, right
// after the refused link (which, failing otherwise than "cannot link", still ends it).
inline const std::vector<Step> kCopyBackupReplacementSteps = [] {
  std::vector<Step> steps = kReplacementSteps;
  auto link = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return std::string(s.op) == "linkItemAtPath"; });
  steps.insert(link + 1, {{"copyItemAtPath", "old", UPDATE_ERR_COPY_FONT},
                          {"setPosixPermissions", "old", UPDATE_ERR_COPY_FONT},
                          {"syncFile", "old", UPDATE_ERR_COPY_FONT}});
  return steps;
}();

struct Layout {
  std::string installed;
  std::string fontDir;
  std::string tempDir;
  std::string diffPath;
};

// What a path of a logged call is.
inline std::string roleOf(const Layout& layout, const std::string& path) {
  const bool move = path.find(" -> ") != std::string::npos;
  if (path.find(FontReplacement::kNewSuffix) != std::string::npos) return move ? "new->installed" : "new";
  if (path.find(FontReplacement::kOldSuffix) != std::string::npos) return move ? "old->installed" : "old";
  if (path == layout.installed) return "installed";
  if (path == layout.fontDir) return "dir";
  if (path == layout.diffPath) return "diff";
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
    if (isOld) {
      EXPECT_EQ(bytesAt(layout.fontDir + "/" + name), oldBytes);
    }
  }
  if (!namesIn(layout.tempDir).empty()) {
    EXPECT_TRUE(leftoversAllowed) << "temporary file left behind";
  }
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
