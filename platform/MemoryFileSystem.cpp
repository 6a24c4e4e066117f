/*
 * Serves whole-file reads, writes and removals from a map keyed by the exact path string, so
 * "/a//b" and "/a/b" are different files. Handles carry a path and no descriptor, and each read
 * through one looks that path up again, so it sees the map as it is at that moment. Failures leave
 * their reason in m_lastError; success does not clear it, so it means something only right after a
 * call that failed.
 */
#include "platform/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>

namespace platform {

// Returns false so that bool operations can return this call directly; those answering an optional
// call it for the error code and then return nullopt.
bool MemoryFileSystem::unsupported() {
  m_lastError = ENOTSUP;
  return false;
}

const std::vector<uint8_t>& MemoryFileSystem::file(const std::string& path) const {
  // A static empty vector gives the returned reference something to refer to when the path is
  // missing. A reference to a stored file lasts only until that entry is erased.
  static const std::vector<uint8_t> none;
  auto it = m_files.find(path);
  return it == m_files.end() ? none : it->second;
}

// Moves the bytes out before erasing the entry, so nothing is copied. A missing path and an empty
// file both give an empty vector; hasFile beforehand tells them apart.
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
  // Counted before any check, so refused and failing writes count too.
  ++m_writes;
  if (m_writeFails) {
    m_lastError = EIO;
    return false;
  }
  const auto it = m_files.find(path);
  // CreateExclusive refuses any existing entry, even an empty one; CreateOrFillEmpty refuses only
  // one that holds bytes. With a 0-byte entry the first gives EEXIST and the second fills it.
  if ((mode == WriteMode::CreateExclusive && it != m_files.end()) ||
      (mode == WriteMode::CreateOrFillEmpty && it != m_files.end() && !it->second.empty())) {
    m_lastError = EEXIST;
    return false;
  }
  // operator[] adds the entry if it is missing, and assign replaces the old contents whole. `data`
  // must not point into this same entry's bytes, as assign does not allow a range from its own
  // vector.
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
  // The map holds no folders, so the answer is false whether or not the path is found.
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
  // The comma expression records ENOENT and yields false, and runs only when erase removed
  // nothing.
  return m_files.erase(path) != 0 || (m_lastError = ENOENT, false);
}
std::optional<std::string> MemoryFileSystem::temporaryDirectory() {
  unsupported();
  return std::nullopt;
}

std::optional<FileHandle> MemoryFileSystem::openFolder(const std::string& path) {
  // Any absolute path opens as a folder, with no look at the map; a missing file shows up only
  // when openFileAt looks for it.
  if (!path.starts_with('/')) {
    unsupported();
    return std::nullopt;
  }
  FileAttributes folder;
  folder.isDirectory = true;
  return FileHandle(-1, folder, path);
}
std::optional<FileHandle> MemoryFileSystem::openFolderAt(const FileHandle&, const std::string&) {
  unsupported();
  return std::nullopt;
}
std::optional<std::vector<DirEntry>> MemoryFileSystem::contentsOfFolder(const FileHandle&) {
  unsupported();
  return std::nullopt;
}
std::optional<FileHandle> MemoryFileSystem::fileHandle(const std::string& path) {
  auto it = m_files.find(path);
  if (it == m_files.end()) {
    m_lastError = ENOENT;
    return std::nullopt;
  }
  FileAttributes file;
  file.isRegular = true;
  // The size is taken at opening; a later write to the path does not update it in the handle.
  file.size = it->second.size();
  return FileHandle(-1, file, path);
}
std::optional<FileHandle> MemoryFileSystem::openFileAt(const FileHandle& folder, const std::string& name) {
  // Adds a slash only where needed: "/" and "a.otf" give "/a.otf", "/fonts" and "a.otf" give
  // "/fonts/a.otf".
  return fileHandle(folder.path().ends_with('/') ? folder.path() + name : folder.path() + "/" + name);
}
std::optional<FileHandle> MemoryFileSystem::openRegularFile(const std::string& path) { return fileHandle(path); }
std::optional<std::vector<uint8_t>> MemoryFileSystem::readAt(const FileHandle& file, uint64_t offset, size_t length) {
  auto it = m_files.find(file.path());
  if (it == m_files.end()) {
    m_lastError = ENOENT;
    return std::nullopt;
  }
  const std::vector<uint8_t>& bytes = it->second;
  // Reading at or past the end is an empty success, not an error. It also keeps the subtraction
  // below from wrapping around.
  if (offset >= bytes.size()) return std::vector<uint8_t>{};
  // Cuts the read at the end of the file: 10 bytes, offset 8 and length 5 give 2 bytes.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(length, bytes.size() - offset));
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n));
}
std::optional<std::vector<uint8_t>> MemoryFileSystem::readWhole(const FileHandle& file) { return readFile(file.path()); }
std::optional<FileAttributes> MemoryFileSystem::attributesAt(const FileHandle&, const std::string&) {
  unsupported();
  return std::nullopt;
}
bool MemoryFileSystem::isDeletableAt(const FileHandle&, const std::string&) { return unsupported(); }
std::optional<FileHandle> MemoryFileSystem::createFileAt(const FileHandle&, const std::string&) {
  unsupported();
  return std::nullopt;
}
bool MemoryFileSystem::linkFileAt(const FileHandle&, const FileHandle&, const std::string&) { return unsupported(); }
bool MemoryFileSystem::linkAt(const FileHandle&, const std::string&, const std::string&) { return unsupported(); }
bool MemoryFileSystem::renameAt(const FileHandle&, const std::string&, const std::string&, bool) {
  return unsupported();
}
bool MemoryFileSystem::removeAt(const FileHandle&, const std::string&) { return unsupported(); }
bool MemoryFileSystem::removeUnusedAt(const FileHandle&, const std::string&, const FileAttributes&) {
  return unsupported();
}
bool MemoryFileSystem::copyContents(const FileHandle&, const FileHandle&) { return unsupported(); }
bool MemoryFileSystem::carryOwnerAndAttributes(const FileHandle&, const FileHandle&) { return unsupported(); }
bool MemoryFileSystem::setPermissionsOf(const FileHandle&, uint32_t) { return unsupported(); }
bool MemoryFileSystem::setTypeAndCreatorAt(const FileHandle&, const std::string&, const FileHandle&, uint32_t,
                                           uint32_t, const std::string&) {
  return unsupported();
}
bool MemoryFileSystem::syncHandle(const FileHandle&) { return unsupported(); }

}  // namespace platform
