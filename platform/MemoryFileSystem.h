#pragma once
// A file system of whole files held in memory, for running the engine on bytes that never
// touch the disk: the diff maker's trial build, `font-diff apply` before it writes its result,
// the fuzzers and the engine's tests. readFile and writeFile work on a map (writes can be
// made to fail), and so do the held reads (a folder is any path, a file one of the map,
// handles without descriptors); every other operation fails with ENOTSUP.

#include <map>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

class MemoryFileSystem : public FileSystem {
 public:
  void setFile(const std::string& path, std::vector<uint8_t> bytes) { m_files[path] = std::move(bytes); }
  bool hasFile(const std::string& path) const { return m_files.count(path) != 0; }
  // The file's bytes; empty when there is none.
  const std::vector<uint8_t>& file(const std::string& path) const;
  std::vector<uint8_t> takeFile(const std::string& path);
  void removeFile(const std::string& path) { m_files.erase(path); }
  void setWriteFails(bool fails) { m_writeFails = fails; }
  int writeCount() const { return m_writes; }

  int lastError() const override { return m_lastError; }
  std::optional<std::vector<uint8_t>> readFile(const std::string& path) override;
  bool writeFile(const std::string& path, std::span<const uint8_t> data,
                 WriteMode mode) override;

  std::optional<std::string> pathForResource(const std::string& base, const std::string& type) override;
  std::vector<std::string> mountedLocalVolumePaths() override;
  std::optional<VolumeInfo> getFileSystemInfoForPath(const std::string& path) override;
  std::optional<std::vector<DirEntry>> contentsOfDirectoryAtPath(const std::string& path) override;
  bool fileExistsAtPath(const std::string& path, bool* isDirectory) override;
  std::optional<std::string> destinationOfSymbolicLinkAtPath(const std::string& path) override;
  std::optional<std::string> realPath(const std::string& path) override;
  std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path) override;
  bool setPosixPermissions(const std::string& path, uint32_t permissions) override;
  bool setTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) override;
  std::optional<std::pair<uint32_t, uint32_t>> typeAndCreator(const std::string& path) override;
  bool isDeletableFileAtPath(const std::string& path) override;
  bool removeItemAtPath(const std::string& path) override;
  std::optional<std::string> temporaryDirectory() override;

  std::optional<FileHandle> openFolder(const std::string& path) override;
  std::optional<FileHandle> openFolderAt(const FileHandle& folder, const std::string& name) override;
  std::optional<std::vector<DirEntry>> contentsOfFolder(const FileHandle& folder) override;
  std::optional<FileHandle> openFileAt(const FileHandle& folder, const std::string& name) override;
  std::optional<FileHandle> openRegularFile(const std::string& path) override;
  std::optional<std::vector<uint8_t>> readAt(const FileHandle& file, uint64_t offset, size_t length) override;
  std::optional<std::vector<uint8_t>> readWhole(const FileHandle& file) override;
  std::optional<FileAttributes> attributesAt(const FileHandle& folder, const std::string& name) override;
  bool isDeletableAt(const FileHandle& folder, const std::string& name) override;
  std::optional<FileHandle> createFileAt(const FileHandle& folder, const std::string& name) override;
  bool linkFileAt(const FileHandle& file, const FileHandle& folder, const std::string& name) override;
  bool linkAt(const FileHandle& folder, const std::string& existing, const std::string& name) override;
  bool renameAt(const FileHandle& folder, const std::string& from, const std::string& to, bool exchange) override;
  bool removeAt(const FileHandle& folder, const std::string& name) override;
  bool removeUnusedAt(const FileHandle& folder, const std::string& name, const FileAttributes& expected) override;
  bool copyContents(const FileHandle& from, const FileHandle& to) override;
  bool carryOwnerAndAttributes(const FileHandle& from, const FileHandle& to) override;
  bool setPermissionsOf(const FileHandle& file, uint32_t permissions) override;
  bool setTypeAndCreatorAt(const FileHandle& folder, const std::string& name, const FileHandle& file,
                           uint32_t type, uint32_t creator, const std::string& replaced) override;
  bool syncHandle(const FileHandle& item) override;

 private:
  bool unsupported();
  std::optional<FileHandle> fileHandle(const std::string& path);

  std::map<std::string, std::vector<uint8_t>> m_files;
  bool m_writeFails = false;
  int m_writes = 0;
  int m_lastError = 0;
};

}  // namespace platform
