#pragma once
// The machine's file system with the volumes replaced by folders the user names: a run on
// them touches nothing outside those folders except the resources and the temporary folder.

#include <string>
#include <vector>

#include "platform/LinuxFileSystem.h"

class SandboxFileSystem final : public platform::LinuxFileSystem {
 public:
  // `volumes`: absolute folder paths, scanned in this order; each counts as a fixed local
  // volume.
  explicit SandboxFileSystem(std::vector<std::string> volumes) : m_volumes(std::move(volumes)) {}

  std::vector<std::string> mountedLocalVolumePaths() override { return m_volumes; }
  std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string& path) override;
  std::vector<std::string> mountPointPaths() override;

 private:
  std::vector<std::string> m_volumes;
};
