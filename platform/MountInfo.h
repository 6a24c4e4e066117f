#pragma once
// The mount table of Linux (/proc/self/mountinfo) and what it tells about volumes: which
// mounts are local volumes, which are removable (by their block device in sysfs) and which
// are attached by the user and can be unmounted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kMountInfoPath = "/proc/self/mountinfo";
inline constexpr const char* kSysfsRoot = "/sys";

struct MountEntry {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;          // the mounted folder inside its file system
  std::string mountPoint;    // decoded
  std::string mountOptions;  // per-mount options ("rw,relatime")
  std::string fsType;
  std::string source;        // decoded
  std::string superOptions;  // of the file system ("rw,user_id=1000,group_id=1000"), may be empty
};

// Undoes the octal escapes (\040 for a space, \011, \012, \134) of a mountinfo field.
std::string decodeMountField(std::string_view field);

// One entry per well-formed line, in table order; lines that do not parse are left out.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// Pseudo and network file systems, which hold no installed fonts of this machine.
bool isExcludedFileSystemType(std::string_view type);

// Below the folders where desktops mount what a user attaches.
bool isUnmountableMountPoint(std::string_view mountPoint);

// A FUSE file system that a user other than root and `self` mounted (its user_id=): that
// user can unmount it, wherever it lies, and answers every call made in it. One of root's is
// as fixed as a disk, and one of `self`'s answers only what `self` could write anyway.
bool isUserAttachedMount(const MountEntry& entry, uint32_t self);

// The local volumes in scan order: "/" first, then the other mount points whose type is
// not excluded, in table order, each once.
std::vector<std::string> localVolumePaths(const std::vector<MountEntry>& mounts);

// The mount that holds `path` (absolute, without "." or ".." components): the one with the
// longest mount point that is `path` or one of its ancestors, the later one on a tie
// (mounted over the earlier). Null when there is none.
const MountEntry* mountForPath(const std::vector<MountEntry>& mounts, std::string_view path);

// True when the block device's disk says removable, or sits on a USB or MMC/SD bus; a stacked
// device (LUKS, LVM, md) when one of the devices it is made of is removable.
// `sysRoot` is where sysfs is mounted.
bool isRemovableDevice(uint32_t major, uint32_t minor, const std::string& sysRoot = kSysfsRoot);

// isRemovableDevice for the mount's device; for a file system that shows an anonymous device
// (btrfs), for the block device its source names.
bool isRemovableMount(const MountEntry& entry, const std::string& sysRoot = kSysfsRoot);

// True when the per-mount options hold "ro".
bool isReadOnlyMount(const MountEntry& entry);

}  // namespace platform
