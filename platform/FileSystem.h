#pragma once
// The file-system services that discovery, the update and the application take from the
// operating system, behind one interface so that tests can hand in fixture trees and
// inject faults. Every operation answers failure (false or an empty optional) and leaves
// errno-like detail in lastError(); nothing throws.

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteBuffer.h"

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
  uint32_t gid = 0;
  uint64_t size = 0;
  uint64_t linkCount = 0;
  // Of a folder: the mount it was reached through; 0 where that is not known.
  uint64_t mountId = 0;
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

// Nothing this program reads whole is larger than the largest font the engine takes (its
// lengths are signed 32-bit); a larger file is refused before a byte of it is read.
constexpr uint64_t kLargestFile = std::numeric_limits<int32_t>::max();

// An open folder or file that the caller holds, with what was known of it when it was opened
// (fstat). Operations on a handle never resolve a path string again; the path is kept only
// to name the item in messages and logs. Closed when the handle goes.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(int fd, const FileAttributes& attributes, std::string path)
      : m_fd(fd), m_attributes(attributes), m_path(std::move(path)) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept { *this = std::move(other); }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // The descriptor, or -1 for an item of a file system that has none (held in memory).
  int fd() const { return m_fd; }
  const FileAttributes& attributes() const { return m_attributes; }
  const std::string& path() const { return m_path; }
  void setPath(std::string path) { m_path = std::move(path); }
  // The same device and inode as `a`.
  bool isSameItem(const FileAttributes& a) const {
    return a.device == m_attributes.device && a.inode == m_attributes.inode;
  }

 private:
  void reset();

  int m_fd = -1;
  FileAttributes m_attributes;
  std::string m_path;
};

enum class WriteMode {
  // O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600: never follows or reuses what is at the path.
  CreateExclusive,
  // O_CREAT|O_TRUNC|O_NOFOLLOW: replaces the contents of a regular file at the path.
  Replace,
  // O_CREAT|O_NOFOLLOW, mode 0600: a new file, or fills the empty regular file made for it
  // beforehand (exclusively, by its writer); anything else at the path is refused (EEXIST).
  CreateOrFillEmpty,
};

// Told of a whole-file read as it goes, so that other threads can work on the bytes already
// read while the rest comes: `begin` once, before the first byte, with the buffer the file
// is read into (sized from fstat; it does not move), then `filled` after each piece with how
// many bytes from its start are final. The bytes returned are that buffer only when the read
// succeeded at exactly that size: a follower checks before it trusts its own work. When the
// read fails after `begin`, `abandoned` is told before the buffer goes: once it returns,
// nothing may read the buffer.
class ReadFollower {
 public:
  virtual ~ReadFollower() = default;
  virtual void begin(std::span<const uint8_t> buffer) = 0;
  virtual void filled(uint64_t bytes) = 0;
  virtual void abandoned() = 0;
};

// The bytes in a buffer of the other kind; none when they cannot be held.
inline std::optional<ByteBuffer> asBuffer(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  try {
    return ByteBuffer(bytes->begin(), bytes->end());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // errno of the last failed call (0 when the failure had none).
  virtual int lastError() const = 0;

  // ---- Whole files -------------------------------------------------------------------
  virtual std::optional<std::vector<uint8_t>> readFile(const std::string& path) = 0;
  // readFile into a buffer that only the read writes (not zeroed first), for a whole font.
  // By default readFile's bytes, copied.
  virtual std::optional<ByteBuffer> readFileBuffer(const std::string& path) { return asBuffer(readFile(path)); }
  // readFileBuffer with `follower` told of the read as it goes; a regular file whose size
  // changes while it is read is refused (EAGAIN). By default read whole, then told at once.
  virtual std::optional<ByteBuffer> readFileBufferFollowed(const std::string& path, ReadFollower& follower) {
    std::optional<ByteBuffer> bytes = readFileBuffer(path);
    if (bytes) {
      follower.begin(*bytes);
      follower.filled(bytes->size());
    }
    return bytes;
  }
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
  // A folder for temporary files that only this user may write (mode 0700), its path free
  // of symbolic links.
  virtual std::optional<std::string> temporaryDirectory() = 0;

  // ---- Held folders and files -----------------------------------------------------------
  // What the update, the scan and the cache deletion work through once a path is resolved:
  // nothing below is ever reached by a path string or through a symbolic link.
  //
  // An absolute folder path with no symbolic link in any component.
  virtual std::optional<FileHandle> openFolder(const std::string& path) = 0;
  // The folder `name` directly inside `folder`; a symbolic link there is refused.
  virtual std::optional<FileHandle> openFolderAt(const FileHandle& folder, const std::string& name) = 0;
  // The entries of a held folder, as contentsOfDirectoryAtPath.
  virtual std::optional<std::vector<DirEntry>> contentsOfFolder(const FileHandle& folder) = 0;
  // The regular file `name` of `folder`, read-only, without following a link or waiting on
  // a FIFO; anything but a regular file is refused (EINVAL, ELOOP for a link).
  virtual std::optional<FileHandle> openFileAt(const FileHandle& folder, const std::string& name) = 0;
  // The same for a file of our own private temporary folder, by its path.
  virtual std::optional<FileHandle> openRegularFile(const std::string& path) = 0;
  // Up to `length` bytes at `offset` (fewer at the end of the file).
  virtual std::optional<std::vector<uint8_t>> readAt(const FileHandle& file, uint64_t offset, size_t length) = 0;
  // The whole file; refused (EFBIG) when it is larger than kLargestFile.
  virtual std::optional<std::vector<uint8_t>> readWhole(const FileHandle& file) = 0;
  // readWhole into a buffer that only the read writes. By default readWhole's bytes, copied.
  virtual std::optional<ByteBuffer> readWholeBuffer(const FileHandle& file) { return asBuffer(readWhole(file)); }
  // The item `name` of `folder` itself (a link is not followed).
  virtual std::optional<FileAttributes> attributesAt(const FileHandle& folder, const std::string& name) = 0;
  // Whether this process may unlink `name` from `folder`.
  virtual bool isDeletableAt(const FileHandle& folder, const std::string& name) = 0;
  // A new file of ours, mode 0600, readable and writable: at `name` when nothing is there
  // (exclusive, never through a link), or without a name (O_TMPFILE) when `name` is empty,
  // which file systems without unnamed files refuse (EOPNOTSUPP).
  virtual std::optional<FileHandle> createFileAt(const FileHandle& folder, const std::string& name) = 0;
  // Gives an unnamed file of ours the name `name` in `folder` (where nothing is).
  virtual bool linkFileAt(const FileHandle& file, const FileHandle& folder, const std::string& name) = 0;
  // A second name for the item `existing` of `folder` (a link there is linked, not followed).
  virtual bool linkAt(const FileHandle& folder, const std::string& existing, const std::string& name) = 0;
  // rename(2) inside `folder`; with `exchange`, the two names swap their items atomically
  // (refused with EINVAL where the file system cannot). AppleDouble companions follow.
  virtual bool renameAt(const FileHandle& folder, const std::string& from, const std::string& to, bool exchange) = 0;
  // Unlinks the non-folder `name` of `folder`, and its AppleDouble companion.
  virtual bool removeAt(const FileHandle& folder, const std::string& name) = 0;
  // Unlinks `name` when it is a regular file that is still `expected` (device, inode and
  // owner) and that no run holds open (every run holds a shared lock on what it opens).
  virtual bool removeUnusedAt(const FileHandle& folder, const std::string& name, const FileAttributes& expected) = 0;
  // Copies the bytes of one held file into another, from the start.
  virtual bool copyContents(const FileHandle& from, const FileHandle& to) = 0;
  // Gives `to` the owner and group of `from` (where this process may) and its extended
  // attributes, the POSIX ACL among them.
  virtual bool carryOwnerAndAttributes(const FileHandle& from, const FileHandle& to) = 0;
  virtual bool setPermissionsOf(const FileHandle& file, uint32_t permissions) = 0;
  // The codes of `file`, whose name in `folder` is `name` (empty while it has none: without
  // extended attributes the codes then cannot be set yet, ENOTSUP). Without extended
  // attributes the codes go into a new companion file, which starts as a copy of the
  // companion of `replaced` (the file of `folder` that `file` is to replace), where that is
  // one of `file`'s owner: it holds the extended attributes there. With them, a named `file`
  // gets such a copy too where `replaced` has that companion (copied from a Mac's disk).
  virtual bool setTypeAndCreatorAt(const FileHandle& folder, const std::string& name, const FileHandle& file,
                                   uint32_t type, uint32_t creator, const std::string& replaced) = 0;
  virtual bool syncHandle(const FileHandle& item) = 0;
};

// The process's real file system.
FileSystem& systemFileSystem();

}  // namespace platform
