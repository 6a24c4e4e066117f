#pragma once
// Doubles and a fixture sandbox shared by the controller's logic tests and the Qt wizard
// tests: a sandbox volume with installed copies of the old fixture fonts and cached files,
// resources with real diffs to the new fonts, and stand-ins for the system version, the
// process list and the restart transport.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FontUpdater.h"
#include "app/MainCtrl.h"
#include "platform/LinuxFileSystem.h"
#include "platform/SystemServices.h"
#include "platform/os/AppleEvents.h"
#include "platform/os/ProcessManager.h"
#include "platform/os/SystemVersion.h"
#include "tests/support/FakeVolumesFileSystem.h"
#include "tests/support/TempDir.h"

namespace app_test {

class FixedVersionSource final : public platform::SystemVersionSource {
 public:
  // `macOS`: the version is a macOS product version (else a Linux distribution's).
  explicit FixedVersionSource(std::optional<std::string> version, bool macOS = true)
      : m_version(std::move(version)), m_macOS(macOS) {}
  std::optional<std::string> productVersion() const override { return m_version; }
  bool isProductVersionOfMacOS() const override { return m_macOS; }

 private:
  std::optional<std::string> m_version;
  bool m_macOS;
};

// Processes with the given executable paths, serial numbers {1, 1}, {1, 2}, ...
class FakeProcessManager final : public platform::ProcessManager {
 public:
  explicit FakeProcessManager(std::vector<std::string> executables = {}) : m_executables(std::move(executables)) {}
  // The bundle location of the process at this index (from 0) cannot be obtained.
  std::optional<size_t> failingLocation;
  // No process at all can be obtained.
  bool failFirst = false;

  platform::OSErr GetNextProcess(platform::ProcessSerialNumber* psn) override;
  platform::OSErr GetProcessBundleLocation(const platform::ProcessSerialNumber* psn,
                                           platform::FSRef* location) override;
  platform::OSErr FSGetCatalogInfo(const platform::FSRef* location, platform::HFSUniStr255* name) override;

 private:
  std::vector<std::string> m_executables;
};

// Real clock and generator; the engine's pauses do not wait.
class NoPauseSystemServices final : public platform::SystemServices {
 public:
  long currentTime() override { return platform::systemServices().currentTime(); }
  int randomValue() override { return platform::systemServices().randomValue(); }
  void sleepForTimeInterval(double) override {}
};

// Answers a result per target index; reports progress 0 and 100 first when asked to.
class ScriptedUpdater final : public FontUpdater {
 public:
  std::vector<int32_t> results;  // by index; missing: UPDATE_SUCCESS
  bool reportProgress = false;
  std::vector<std::string> updated;  // "fullpath" of each target asked, in order

  UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context, int32_t total,
                          int32_t index) override;
};

// A folder with Resources/ (the four diffs old -> new), and volumes below it.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();

  // Adds a volume folder "vol<N>" and answers its path.
  std::string addVolume();
  // Copies the old fixture font of the weight into <volume>/<folder>/; answers its path.
  std::string installOldFont(const std::string& volume, const std::string& weight,
                             const std::string& folder = "Library/Fonts");
  // A cached file of the delivery client below <volume>/<marked folder>; answers its path.
  std::string addCacheFile(const std::string& volume, const std::string& name);
  // Diff resources for these weights only (default: all four).
  void writeResources(const std::vector<std::string>& weights);
  // The four diffs made by the foundry's tool (`font-diff make OLD NEW OUT`); false when it
  // fails.
  bool writeResourcesWithTool(const std::string& fontDiff);
  void removeResources();

  const std::string& root() const { return m_dir.path(); }
  std::string resources() const { return m_dir.at("Resources"); }
  test_support::FakeVolumesFileSystem& fileSystem() { return *m_fs; }

 private:
  test_support::TempDir m_dir;
  platform::LinuxFileSystem m_linux;
  std::unique_ptr<test_support::FakeVolumesFileSystem> m_fs;
  int m_volumes = 0;
};

// The path of the folder whose files count as the delivery client's cache.
inline constexpr const char* kCacheFolder = "Users/VELTRANO/Fonts/download/add";

// The restart event as the recording transport saw it.
bool isRestartRequest(const platform::AppleEventMessage& message);

}  // namespace app_test
