#pragma once
// The real file system seen through a table of volumes: mountedLocalVolumePaths,
// getFileSystemInfoForPath and mountPointPaths answer from the table, so that a scan walks
// fixture trees only; folders can be made unreadable without touching their permissions
// (tests run as root). Everything else goes to the inner file system.

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/DelegatingFileSystem.h"

namespace test_support {

class FakeVolumesFileSystem : public DelegatingFileSystem {
 public:
  // Over the process's real file system.
  FakeVolumesFileSystem();
  explicit FakeVolumesFileSystem(platform::FileSystem& inner);

  // Volumes are listed in the order added; each is also a mount point.
  void addVolume(const std::string& path, bool removable = false, bool unmountable = false);
  // A mount point that is no volume of the table (a pseudo or network mount).
  void addMountPoint(const std::string& path);
  // Listing the folder answers none with EACCES.
  void setUnreadable(const std::string& path);
  // Listings come sorted by name (bytewise) instead of in the directory's own order.
  void setSortedListings(bool sorted) { m_sorted = sorted; }

  // Every folder listed so far, in order, unreadable ones included.
  const std::vector<std::string>& listedDirectories() const { return m_listed; }

  int lastError() const override { return m_error != 0 ? m_error : DelegatingFileSystem::lastError(); }
  std::vector<std::string> mountedLocalVolumePaths() override;
  std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string& path) override;
  std::vector<std::string> mountPointPaths() override;
  std::optional<std::vector<platform::DirEntry>> contentsOfDirectoryAtPath(const std::string& path) override;
  std::optional<std::vector<platform::DirEntry>> contentsOfFolder(const platform::FileHandle& folder) override;

 private:
  // The listing rules above for the folder at `path`, listed by `list`.
  std::optional<std::vector<platform::DirEntry>> listed(
      const std::string& path, const std::function<std::optional<std::vector<platform::DirEntry>>()>& list);

  struct Volume {
    std::string path;
    platform::VolumeInfo info;
  };
  std::vector<Volume> m_volumes;
  std::vector<std::string> m_mountPoints;
  std::set<std::string> m_unreadable;
  std::vector<std::string> m_listed;
  int m_error = 0;
  bool m_sorted = false;
};

}  // namespace test_support
