#include "platform/MemoryFileSystem.h"

#include <cerrno>

namespace platform {

bool MemoryFileSystem::unsupported() {
  m_lastError = ENOTSUP;
  return false;
}

const std::vector<uint8_t>& MemoryFileSystem::file(const std::string& path) const {
  static const std::vector<uint8_t> none;
  auto it = m_files.find(path);
  return it == m_files.end() ? none : it->second;
}

std::vector<uint8_t> MemoryFileSystem::takeFile(const std::string& path) {
  auto it = m_files.find(path);
  if (it == m_files.end()) return {};
  std::vector<uint8_t> out = std::move(it->second);
  m_files.erase(it);
  return out;
}

std::optional<std::vector<uint8_t>> MemoryFileSystem::readFile(const std::string& path) {
  auto it = m_files.find(path);
  if (it == m_files.end()) {
    m_lastError = ENOENT;
    return std::nullopt;
  }
  return it->second;
}

bool MemoryFileSystem::writeFile(const std::string& path, std::span<const uint8_t> data,
                                 WriteMode mode) {
  ++m_writes;
  if (m_writeFails) {
    m_lastError = EIO;
    return false;
  }
  if (mode == WriteMode::CreateExclusive && m_files.count(path) != 0) {
    m_lastError = EEXIST;
    return false;
  }
  m_files[path].assign(data.begin(), data.end());
  return true;
}

std::optional<std::string> MemoryFileSystem::pathForResource(const std::string&, const std::string&) {
  unsupported();
  return std::nullopt;
}
std::vector<std::string> MemoryFileSystem::mountedLocalVolumePaths() { return {}; }
std::optional<VolumeInfo> MemoryFileSystem::getFileSystemInfoForPath(const std::string&) {
  unsupported();
  return std::nullopt;
}
std::optional<std::vector<DirEntry>> MemoryFileSystem::contentsOfDirectoryAtPath(
    const std::string&) {
  unsupported();
  return std::nullopt;
}
bool MemoryFileSystem::fileExistsAtPath(const std::string& path, bool* isDirectory) {
  if (isDirectory != nullptr) *isDirectory = false;
  return m_files.count(path) != 0;
}
std::optional<std::string> MemoryFileSystem::destinationOfSymbolicLinkAtPath(const std::string&) {
  unsupported();
  return std::nullopt;
}
std::optional<std::string> MemoryFileSystem::realPath(const std::string& path) {
  if (m_files.count(path) == 0) {
    m_lastError = ENOENT;
    return std::nullopt;
  }
  return path;
}
std::optional<FileAttributes> MemoryFileSystem::attributesOfItemAtPath(const std::string&) {
  unsupported();
  return std::nullopt;
}
bool MemoryFileSystem::setPosixPermissions(const std::string&, uint32_t) { return unsupported(); }
bool MemoryFileSystem::setTypeAndCreator(const std::string&, uint32_t, uint32_t) { return unsupported(); }
std::optional<std::pair<uint32_t, uint32_t>> MemoryFileSystem::typeAndCreator(const std::string&) {
  unsupported();
  return std::nullopt;
}
bool MemoryFileSystem::isDeletableFileAtPath(const std::string&) { return unsupported(); }
bool MemoryFileSystem::removeItemAtPath(const std::string& path) {
  return m_files.erase(path) != 0 || (m_lastError = ENOENT, false);
}
bool MemoryFileSystem::copyItemAtPath(const std::string&, const std::string&) { return unsupported(); }
bool MemoryFileSystem::linkItemAtPath(const std::string&, const std::string&) { return unsupported(); }
bool MemoryFileSystem::moveItemAtPath(const std::string&, const std::string&) { return unsupported(); }
bool MemoryFileSystem::syncFile(const std::string&) { return unsupported(); }
bool MemoryFileSystem::syncDirectory(const std::string&) { return unsupported(); }
std::optional<std::string> MemoryFileSystem::temporaryDirectory() {
  unsupported();
  return std::nullopt;
}

}  // namespace platform
