#pragma once
// The file-system services that discovery, the update and the application take from the
// operating system, behind one interface so that tests can hand in fixture trees and
// inject faults. Every operation answers failure (false or an empty optional) and leaves
// errno-like detail in lastError(); nothing throws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class EntryType { Unknown, Directory, Regular, Symlink, Other };

struct DirEntry {
  std::string name;
  // From readdir's d_type where the file system reports it; Unknown otherwise.
  EntryType type = EntryType::Unknown;
};

struct FileAttributes {
  uint32_t posixPermissions = 0;  // st_mode & 07777
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t uid = 0;
  uint64_t size = 0;
  uint64_t linkCount = 0;
  bool isDirectory = false;
  bool isRegular = false;
  bool isSymlink = false;
};

struct VolumeInfo {
  bool removable = false;
  bool writable = false;
  bool unmountable = false;
  std::string description;
  std::string type;
};

enum class WriteMode {
  // O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600: never follows or reuses what is at the path.
  CreateExclusive,
  // O_CREAT|O_TRUNC|O_NOFOLLOW: replaces the contents of a regular file at the path.
  Replace,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // errno of the last failed call (0 when the failure had none).
  virtual int lastError() const = 0;

  // ---- Whole files -------------------------------------------------------------------
  virtual std::optional<std::vector<uint8_t>> readFile(const std::string& path) = 0;
  virtual bool writeFile(const std::string& path, std::span<const uint8_t> data, WriteMode mode) = 0;

  // ---- Resources, volumes and directory walking -------------------------------------
  // Absolute path of <resources>/<base>.<type> when that file exists.
  virtual std::optional<std::string> pathForResource(const std::string& base, const std::string& type) = 0;
  // Mounted local volumes, "/" first; the order is the scan order.
  virtual std::vector<std::string> mountedLocalVolumePaths() = 0;
  virtual std::optional<VolumeInfo> getFileSystemInfoForPath(const std::string& path) = 0;
  // Every mount point of the system, of whatever kind; the scan never descends into one
  // from another volume. Empty when the platform has no such notion.
  virtual std::vector<std::string> mountPointPaths() { return {}; }
  // One level, hidden entries included, without "." and ".."; empty optional when unreadable.
  virtual std::optional<std::vector<DirEntry>> contentsOfDirectoryAtPath(const std::string& path) = 0;
  // Existence, following a symbolic link at the path.
  virtual bool fileExistsAtPath(const std::string& path, bool* isDirectory) = 0;
  // The link's target, or empty when the path is no symbolic link.
  virtual std::optional<std::string> destinationOfSymbolicLinkAtPath(const std::string& path) = 0;
  // The path with every symbolic link resolved (realpath(3)).
  virtual std::optional<std::string> realPath(const std::string& path) = 0;

  // ---- Attributes, deletion and replacement -----------------------------------------
  // Attributes of the item itself (lstat): a symbolic link is not followed.
  virtual std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path) = 0;
  virtual bool setPosixPermissions(const std::string& path, uint32_t permissions) = 0;
  // HFS type and creator codes, four-character codes with the first character in the high byte.
  virtual bool setTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) = 0;
  virtual std::optional<std::pair<uint32_t, uint32_t>> typeAndCreator(const std::string& path) = 0;
  virtual bool isDeletableFileAtPath(const std::string& path) = 0;
  virtual bool removeItemAtPath(const std::string& path) = 0;
  // Copies a regular file to a path where nothing is (fails when the destination exists).
  virtual bool copyItemAtPath(const std::string& source, const std::string& destination) = 0;
  virtual bool linkItemAtPath(const std::string& existing, const std::string& newPath) = 0;
  // rename(2): atomically replaces what is at `to`.
  virtual bool moveItemAtPath(const std::string& from, const std::string& to) = 0;
  virtual bool syncFile(const std::string& path) = 0;
  virtual bool syncDirectory(const std::string& path) = 0;
  // A folder for temporary files that only this user may write (mode 0700).
  virtual std::optional<std::string> temporaryDirectory() = 0;
};

// The process's real file system.
FileSystem& systemFileSystem();

}  // namespace platform
