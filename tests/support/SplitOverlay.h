#pragma once
// An overlay whose lower layer lies on another file system (a tmpfs) than its upper one, as a
// live system's image under its tmpfs: the overlay numbers its folders itself, anew whenever
// it reads a folder in again (after dropCaches, as after memory pressure). Mounted in a mount
// namespace of the process's own, which needs root; skipReason() says why it could not be.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"

namespace test_support {

class SplitOverlay {
 public:
  // Its layers in lower/, upper/ and work/ of `tree`; `fill` lays out lower/ before the
  // overlay is mounted at `mountPoint`, an empty folder.
  SplitOverlay(const TempDir& tree, std::string mountPoint, const std::function<void()>& fill)
      : m_lower(tree.at("lower")), m_mountPoint(std::move(mountPoint)) {
    if (::geteuid() != 0) {
      m_skip = "needs root to mount an overlay";
      return;
    }
    if (!tree.makeDirectory("lower") || !tree.makeDirectory("upper") || !tree.makeDirectory("work") ||
        ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", m_lower.c_str(), "tmpfs", 0, "size=1m") != 0) {
      m_skip = "cannot mount a tmpfs here";
      return;
    }
    m_lowerMounted = true;
    fill();
    const std::string options = "lowerdir=" + m_lower + ",upperdir=" + tree.at("upper") + ",workdir=" + tree.at("work");
    if (::mount("overlay", m_mountPoint.c_str(), "overlay", 0, options.c_str()) == 0)
      m_mounted = true;
    else
      m_skip = "cannot mount an overlay here";
  }
  ~SplitOverlay() {
    if (m_mounted) ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    if (m_lowerMounted) ::umount2(m_lower.c_str(), MNT_DETACH);
  }
  SplitOverlay(const SplitOverlay&) = delete;
  SplitOverlay& operator=(const SplitOverlay&) = delete;

  // Empty once mounted.
  const std::string& skipReason() const { return m_skip; }

  // Has the kernel let go of the folders and inodes no one holds; false where it may not.
  static bool dropCaches() {
    std::ofstream dropCaches("/proc/sys/vm/drop_caches");
    return static_cast<bool>(dropCaches << "2" << std::flush);
  }

 private:
  std::string m_lower;
  std::string m_mountPoint;
  std::string m_skip;
  bool m_lowerMounted = false;
  bool m_mounted = false;
};

}  // namespace test_support
