#pragma once
// A file system of whole files held in memory, for running the engine's build on bytes that
// never touch the disk (the trial application of a diff before it is written, and `apply`,
// which writes its result only once the build has succeeded). Only readFile and writeFile
// work; every other operation fails with ENOTSUP.

#include <map>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tools {

class MemoryFileSystem : public platform::FileSystem {
 public:
  void addFile(const std::string& path, std::vector<uint8_t> bytes) { m_files[path] = std::move(bytes); }
  const std::vector<uint8_t>* file(const std::string& path) const;
  std::vector<uint8_t> takeFile(const std::string& path);

  int lastError() const override { return m_lastError; }
  std::optional<std::vector<uint8_t>> readFile(const std::string& path) override;
  bool writeFile(const std::string& path, std::span<const uint8_t> data,
                 platform::WriteMode mode) override;

  std::optional<std::string> pathForResource(const std::string& base, const std::string& type) override;
  std::vector<std::string> mountedLocalVolumePaths() override;
  std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string& path) override;
  std::optional<std::vector<platform::DirEntry>> contentsOfDirectoryAtPath(const std::string& path) override;
  bool fileExistsAtPath(const std::string& path, bool* isDirectory) override;
  std::optional<std::string> destinationOfSymbolicLinkAtPath(const std::string& path) override;
  std::optional<std::string> realPath(const std::string& path) override;
  std::optional<platform::FileAttributes> attributesOfItemAtPath(const std::string& path) override;
  bool setPosixPermissions(const std::string& path, uint32_t permissions) override;
  bool setTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) override;
  std::optional<std::pair<uint32_t, uint32_t>> typeAndCreator(const std::string& path) override;
  bool isDeletableFileAtPath(const std::string& path) override;
  bool removeItemAtPath(const std::string& path) override;
  bool copyItemAtPath(const std::string& source, const std::string& destination) override;
  bool linkItemAtPath(const std::string& existing, const std::string& newPath) override;
  bool moveItemAtPath(const std::string& from, const std::string& to) override;
  bool syncFile(const std::string& path) override;
  bool syncDirectory(const std::string& path) override;
  std::optional<std::string> temporaryDirectory() override;

 private:
  bool unsupported();

  std::map<std::string, std::vector<uint8_t>> m_files;
  int m_lastError = 0;
};

}  // namespace tools
