// The demo's sandbox, laid out by resources/make-demo-resources and make-demo-sandbox as
// scripts/demo does, is what the wizard needs: the scan finds the four installed fonts and the
// four cached copies within its depth limits, and each font revises with its demo diff.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "app/SandboxFileSystem.h"
#include "discovery/FontCheckCtrl.h"
#include "opentype/OpenTypeManager.h"
#include "update/UpdateTypes.h"
#include "platform/SystemServices.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

// Returns the exit code, or -1 if the program can't be started, can't be waited for or is ended by
// a signal. The arguments are taken by value because argv needs writable strings that live until
// the spawn; argv[0] must be a path, as PATH is not searched.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Directly below /tmp, as scripts/demo makes it: the scan's limits count components from "/".
struct DemoSandbox : test_support::TempDir {
  DemoSandbox() : TempDir("/tmp") {}
};

// Both callbacks answer false each time, so neither the scan nor an update is asked to stop early.
bool noStop(const std::string&, void*) { return false; }
bool noStopUpdate(int32_t, int32_t, const std::string&, const std::string&, void*) { return false; }

TEST(DemoSandbox, ScanFindsTheFontsAndCachedCopiesAndEachFontRevises) {
  DemoSandbox sandbox;
  ASSERT_FALSE(sandbox.path().empty());
  // Everything below reads the folders that these two programs fill, so a non-zero exit ends the
  // test here.
  ASSERT_EQ(run({FR_MAKE_DEMO_RESOURCES, FR_FONT_DIFF, FR_PYTHON_PATH, sandbox.path()}), 0);
  ASSERT_EQ(run({FR_MAKE_DEMO_SANDBOX, sandbox.path()}), 0);
  const std::string volume = sandbox.path() + "/volume";

  SandboxFileSystem fs({volume});
  fs.setResourceDirectory(sandbox.path() + "/Resources");
  FontCheckCtrl ctrl(fs);
  ctrl.checkUpdateFontFile();
  // The four update sources have to be known before the search for installed fonts starts.
  ASSERT_EQ(ctrl.getUpdateSrcFileCount(), 4u);
  ctrl.searchOpenTypeFont(noStop, nullptr);

  std::vector<std::string> targets;
  for (const auto& target : ctrl.getUpdateFontArray()) targets.push_back(target.getString("fullpath").value_or(""));
  // Sorted so that the order of the folder walk doesn't matter; the expected weights below are
  // already in sorted order.
  std::sort(targets.begin(), targets.end());
  std::vector<std::string> expectedTargets;
  for (const char* w : {"Bol", "DeB", "Med", "Reg"})
    expectedTargets.push_back(volume + "/Library/Fonts/VT-KoruminaTQzw5-" + w + ".otf");
  EXPECT_EQ(targets, expectedTargets);

  std::vector<std::string> cache;
  for (uint32_t i = 0; i < ctrl.getDeleteCacheFileCount(); ++i) cache.push_back(ctrl.getDeleteCacheFile(static_cast<int32_t>(i)));
  std::sort(cache.begin(), cache.end());
  std::vector<std::string> expectedCache;
  // The numbers all have five digits, so counting up gives the same order as sorting the paths as
  // text.
  for (int id = 61401; id <= 61404; ++id)
    expectedCache.push_back(volume + "/Users/VELTRANO/Fonts/download/add/" + std::to_string(id) + ".otf");
  EXPECT_EQ(cache, expectedCache);

  auto& found = ctrl.getUpdateFontArray();
  const auto total = static_cast<int32_t>(found.size());
  for (int32_t i = 0; i < total; ++i) {
    // Each font gets a fresh manager but shares the controller; total and i tell the update which
    // font of how many it is handling.
    OpenTypeManager manager(fs, &ctrl, platform::systemServices());
    EXPECT_EQ(manager.updateOpenTypeDiff(found[i], noStopUpdate, nullptr, total, i), UPDATE_SUCCESS)
        << found[i].getString("fullpath").value_or("");
  }
}

}  // namespace
