/*
 * Answers questions about volumes from a table filled by the test and sends folder listings
 * through one common function. That function records the folder, refuses it if the test marked it
 * unreadable, and otherwise asks the inner file system and sorts on request. Errors made up here
 * are kept in m_error, which lastError() prefers over the inner one when it is not 0.
 */
#include "tests/support/FakeVolumesFileSystem.h"

#include <algorithm>

namespace test_support {

FakeVolumesFileSystem::FakeVolumesFileSystem() : DelegatingFileSystem(platform::systemFileSystem()) {}

FakeVolumesFileSystem::FakeVolumesFileSystem(platform::FileSystem& inner) : DelegatingFileSystem(inner) {}

void FakeVolumesFileSystem::addVolume(const std::string& path, bool removable, bool unmountable) {
  Volume volume{path, {}};
  volume.info.removable = removable;
  volume.info.unmountable = unmountable;
  volume.info.writable = true;
  volume.info.description = "fixture";
  volume.info.type = "ext4";
  m_volumes.push_back(std::move(volume));
}

void FakeVolumesFileSystem::addMountPoint(const std::string& path) { m_mountPoints.push_back(path); }

void FakeVolumesFileSystem::setUnreadable(const std::string& path) { m_unreadable.insert(path); }

std::vector<std::string> FakeVolumesFileSystem::mountedLocalVolumePaths() {
  std::vector<std::string> paths;
  for (const Volume& volume : m_volumes) paths.push_back(volume.path);
  return paths;
}

std::optional<platform::VolumeInfo> FakeVolumesFileSystem::getFileSystemInfoForPath(const std::string& path) {
  for (const Volume& volume : m_volumes)
    if (volume.path == path) return volume.info;
  m_error = ENOENT;
  return std::nullopt;
}

std::vector<std::string> FakeVolumesFileSystem::mountPointPaths() {
  std::vector<std::string> paths = mountedLocalVolumePaths();
  paths.insert(paths.end(), m_mountPoints.begin(), m_mountPoints.end());
  return paths;
}

std::optional<std::vector<platform::DirEntry>> FakeVolumesFileSystem::contentsOfDirectoryAtPath(
    const std::string& path) {
  // The qualified call goes to the base class; an unqualified one would come back here without
  // end.
  return listed(path, [&] { return DelegatingFileSystem::contentsOfDirectoryAtPath(path); });
}

std::optional<std::vector<platform::DirEntry>> FakeVolumesFileSystem::contentsOfFolder(
    const platform::FileHandle& folder) {
  return listed(folder.path(), [&] { return DelegatingFileSystem::contentsOfFolder(folder); });
}

std::optional<std::vector<platform::DirEntry>> FakeVolumesFileSystem::listed(
    const std::string& path, const std::function<std::optional<std::vector<platform::DirEntry>>()>& list) {
  // Recorded before the check, so that refused folders appear in the list too.
  m_listed.push_back(path);
  if (m_unreadable.count(path) != 0) {
    m_error = EACCES;
    return std::nullopt;
  }
  // Clears the error made up here, so that lastError() shows the inner code if list() fails.
  m_error = 0;
  auto entries = list();
  if (entries && m_sorted)
    std::sort(entries->begin(), entries->end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace test_support
