/*
 * Declares the Linux implementation of FileSystem, partly by path and partly relative to folders
 * and files held open as FileHandle. Work in a held folder starts from openFolder or openFolderAt
 * and then names single entries, so it stays in that folder even if its path comes to mean another
 * one. Failures are answered with false or nullopt, and the reason is then read from lastError().
 */
#pragma once
// The file-system services on Linux.

#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

// Keeps only the resource folder and the last error between calls; open descriptors belong to the
// handles given out.
class LinuxFileSystem : public FileSystem {
 public:
  LinuxFileSystem();

  // Where pathForResource looks; by default the Resources/ folder beside the program
  // (found from /proc/self/exe).
  void setResourceDirectory(std::string dir) { m_resourceDir = std::move(dir); }
  const std::string& resourceDirectory() const { return m_resourceDir; }
  // <exe dir>/Resources when it is a folder, else <exe dir>/../share/font-reviser/Resources
  // when that is one; empty when neither is.
  static std::string defaultResourceDirectory(const std::string& executablePath);

  // An errno value that success does not clear, so it has meaning only right after a call that
  // failed.
  int lastError() const override { return m_lastError; }

  // Whole files
  std::optional<std::vector<uint8_t>> readFile(const std::string& path) override;
  std::optional<ByteBuffer> readFileBuffer(const std::string& path) override;
  // A regular file whose length no longer matches its fstat size fails with EAGAIN, and a follower
  // that had begun is told the read was abandoned.
  std::optional<ByteBuffer> readFileBufferFollowed(const std::string& path, ReadFollower& follower) override;
  bool writeFile(const std::string& path, std::span<const uint8_t> data, WriteMode mode) override;

  // Resources, volumes and directory walking
  std::optional<std::string> pathForResource(const std::string& base, const std::string& type) override;
  std::vector<std::string> mountedLocalVolumePaths() override;
  std::optional<VolumeInfo> getFileSystemInfoForPath(const std::string& path) override;
  std::vector<std::string> mountPointPaths() override;
  std::optional<std::vector<DirEntry>> contentsOfDirectoryAtPath(const std::string& path) override;
  bool fileExistsAtPath(const std::string& path, bool* isDirectory) override;
  std::optional<std::string> destinationOfSymbolicLinkAtPath(const std::string& path) override;
  std::optional<std::string> realPath(const std::string& path) override;

  // Attributes, deletion and replacement
  std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path) override;
  bool setPosixPermissions(const std::string& path, uint32_t permissions) override;
  bool setTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) override;
  std::optional<std::pair<uint32_t, uint32_t>> typeAndCreator(const std::string& path) override;
  bool isDeletableFileAtPath(const std::string& path) override;
  bool removeItemAtPath(const std::string& path) override;
  std::optional<std::string> temporaryDirectory() override;

  // Held folders and files
  std::optional<FileHandle> openFolder(const std::string& path) override;
  // Takes one plain component and refuses a symbolic link at it.
  std::optional<FileHandle> openFolderAt(const FileHandle& folder, const std::string& name) override;
  std::optional<std::vector<DirEntry>> contentsOfFolder(const FileHandle& folder) override;
  // Opens regular files only and tries for a shared lock, which makes removeUnusedAt in another
  // run answer EBUSY.
  std::optional<FileHandle> openFileAt(const FileHandle& folder, const std::string& name) override;
  std::optional<FileHandle> openRegularFile(const std::string& path) override;
  // Returns fewer bytes than asked when the file ends first, and none from an offset past its end.
  std::optional<std::vector<uint8_t>> readAt(const FileHandle& file, uint64_t offset, size_t length) override;
  // Asks for one byte beyond the size: of a 1000-byte file it requests 1001, and getting them all
  // means the file grew, which fails with EAGAIN.
  std::optional<std::vector<uint8_t>> readWhole(const FileHandle& file) override;
  std::optional<ByteBuffer> readWholeBuffer(const FileHandle& file) override;
  std::optional<FileAttributes> attributesAt(const FileHandle& folder, const std::string& name) override;
  bool isDeletableAt(const FileHandle& folder, const std::string& name) override;
  // An empty name makes an unnamed file, which linkFileAt can name later.
  std::optional<FileHandle> createFileAt(const FileHandle& folder, const std::string& name) override;
  bool linkFileAt(const FileHandle& file, const FileHandle& folder, const std::string& name) override;
  bool linkAt(const FileHandle& folder, const std::string& existing, const std::string& name) override;
  // With `exchange` both names must exist and trade places; otherwise `to` is replaced.
  // AppleDouble companions follow on a best-effort basis and do not change the result.
  bool renameAt(const FileHandle& folder, const std::string& from, const std::string& to, bool exchange) override;
  bool removeAt(const FileHandle& folder, const std::string& name) override;
  // Removes the entry only while it is still the file in `expected`: another owner gives EPERM,
  // another device or inode ESTALE, and a lock held elsewhere EBUSY.
  bool removeUnusedAt(const FileHandle& folder, const std::string& name, const FileAttributes& expected) override;
  // Copies from offset 0 and cuts the target to the copied length, so no older tail remains.
  bool copyContents(const FileHandle& from, const FileHandle& to) override;
  bool carryOwnerAndAttributes(const FileHandle& from, const FileHandle& to) override;
  bool setPermissionsOf(const FileHandle& file, uint32_t permissions) override;
  bool setTypeAndCreatorAt(const FileHandle& folder, const std::string& name, const FileHandle& file,
                           uint32_t type, uint32_t creator, const std::string& replaced) override;
  bool syncHandle(const FileHandle& item) override;

 private:
  // Returns false so that a bool method can record the error and leave in one statement.
  bool fail(int err) { m_lastError = err; return false; }
  // readFileBuffer, with `follower` (when given) told as the read goes.
  std::optional<ByteBuffer> readFont(const std::string& path, ReadFollower* follower);

  std::string m_resourceDir;
  int m_lastError = 0;
};

}  // namespace platform
