/*
 * Presents the user's folders as writable, fixed volumes on top of the real file system; other
 * paths are answered by LinuxFileSystem.
 */
#include "app/SandboxFileSystem.h"

#include <algorithm>

std::optional<platform::VolumeInfo> SandboxFileSystem::getFileSystemInfoForPath(const std::string& path) {
  if (std::find(m_volumes.begin(), m_volumes.end(), path) == m_volumes.end()) {
    return LinuxFileSystem::getFileSystemInfoForPath(path);
  }
  platform::VolumeInfo info;
  info.removable = false;
  info.unmountable = false;
  info.writable = true;
  info.description = "sandbox";
  info.type = "sandbox";
  return info;
}

std::vector<std::string> SandboxFileSystem::mountPointPaths() {
  std::vector<std::string> points = LinuxFileSystem::mountPointPaths();
  for (const std::string& volume : m_volumes) {
    // A folder that is already a mount point is listed once, at its existing place.
    if (std::find(points.begin(), points.end(), volume) == points.end()) points.push_back(volume);
  }
  return points;
}
