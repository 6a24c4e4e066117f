#include "update/FontReplacement.h"

#include <cerrno>

#include "platform/Path.h"

namespace {

// The range of the random part of the temporary file name.
constexpr int kRandomModulus = 255;

// link(2) refusing for good rather than failing: no hard links on this file system (vfat,
// exFAT), the file is another user's under fs.protected_hardlinks, or it has too many links.
bool cannotLink(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK; }

}  // namespace

std::string FontReplacement::temporaryFileName(long time, int random) {
  int small = random % kRandomModulus;
  if (small < 0) small += kRandomModulus;
  return std::to_string(time) + std::to_string(small);
}

std::optional<std::string> FontReplacement::makeTemporaryPath() {
  auto dir = m_fs.temporaryDirectory();
  if (!dir || dir->empty()) return std::nullopt;
  const long now = m_system.currentTime();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = *dir + "/" + temporaryFileName(now, m_system.randomValue());
    if (m_fs.attributesOfItemAtPath(path)) continue;  // taken (by whatever, links included)
    if (m_fs.lastError() != ENOENT) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::string FontReplacement::siblingPath(const std::string& installedPath, const char* suffix, int attempt) {
  size_t slash = installedPath.rfind('/');
  std::string dir = (slash == std::string::npos) ? std::string() : installedPath.substr(0, slash + 1);
  std::string name = (slash == std::string::npos) ? installedPath : installedPath.substr(slash + 1);
  std::string path = dir + "." + name + suffix;
  if (attempt > 0) path += "-" + std::to_string(attempt + 1);
  return path;
}

std::optional<std::string> FontReplacement::atFreeSibling(const std::string& installedPath, const char* suffix,
                                                          const std::function<bool(const std::string&)>& create) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = siblingPath(installedPath, suffix, attempt);
    if (create(path)) return path;
    // Something is there already (a leftover, or a planted link): never reuse it.
    if (m_fs.lastError() != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> FontReplacement::copyBackup(const std::string& installedPath, uint32_t permissions) {
  auto copy = atFreeSibling(installedPath, kOldSuffix,
                            [&](const std::string& path) { return m_fs.copyItemAtPath(installedPath, path); });
  if (!copy) return std::nullopt;
  if (m_fs.setPosixPermissions(*copy, permissions) && m_fs.syncFile(*copy)) return copy;
  discard(*copy);
  return std::nullopt;
}

bool FontReplacement::discard(const std::string& path) {
  if (m_fs.removeItemAtPath(path)) return true;
  return m_fs.lastError() == ENOENT;
}

bool FontReplacement::restore(const std::string& backup, const std::string& installedPath, const std::string& dir) {
  if (!m_fs.moveItemAtPath(backup, installedPath)) return false;
  m_fs.syncDirectory(dir);
  return true;
}

UpdateResult FontReplacement::replace(const std::string& installedPath, const std::string& tempPath,
                                      const std::function<bool(const std::string&)>& verify) {
  auto attributes = m_fs.attributesOfItemAtPath(installedPath);
  if (!attributes || !attributes->isRegular) return UPDATE_ERR_ACCESS;
  if (!m_fs.isDeletableFileAtPath(installedPath)) return UPDATE_ERR_ACCESS;
  const uint32_t permissions = attributes->posixPermissions;
  const std::string dir = platform::deletingLastPathComponent(installedPath);

  // The new file, complete with its attributes and on disk, before the old one is touched.
  auto fresh = atFreeSibling(installedPath, kNewSuffix,
                             [&](const std::string& path) { return m_fs.copyItemAtPath(tempPath, path); });
  if (!fresh) return UPDATE_ERR_COPY_FONT;
  const auto abandon = [&](UpdateResult result) { return discard(*fresh) ? result : UPDATE_ERR_DELETE_TEMP; };
  m_system.sleepForTimeInterval(kPauseAfterChange);
  if (!m_fs.setTypeAndCreator(*fresh, kFileType, kFileCreator)) return abandon(UPDATE_ERR_WRITE_FONT);
  m_system.sleepForTimeInterval(kPauseAfterChange);
  if (!m_fs.setPosixPermissions(*fresh, permissions)) return abandon(UPDATE_ERR_WRITE_FONT);
  m_system.sleepForTimeInterval(kPauseAfterChange);
  if (!m_fs.syncFile(*fresh)) return abandon(UPDATE_ERR_COPY_FONT);

  // The old file stays reachable under the backup name until the new one is verified: a
  // hard link, or where none can be made (a file system without them, another user's file
  // under protected hard links) a synced copy with the old permissions.
  auto backup = atFreeSibling(installedPath, kOldSuffix,
                              [&](const std::string& path) { return m_fs.linkItemAtPath(installedPath, path); });
  if (!backup && cannotLink(m_fs.lastError())) backup = copyBackup(installedPath, permissions);
  if (!backup) return abandon(UPDATE_ERR_COPY_FONT);
  if (!m_fs.moveItemAtPath(*fresh, installedPath)) {
    UpdateResult result = abandon(UPDATE_ERR_COPY_FONT);
    return discard(*backup) ? result : UPDATE_ERR_DELETE_TEMP;
  }
  m_system.sleepForTimeInterval(kPauseAfterReplace);

  UpdateResult pending = UPDATE_SUCCESS;
  if (!m_fs.syncDirectory(dir)) pending = UPDATE_ERR_COPY_FONT;
  else if (!verify(installedPath)) pending = UPDATE_ERR_WRITE_FONT;
  if (pending != UPDATE_SUCCESS) {
    // The backup is the old font: if it cannot be put back it is kept, never deleted.
    restore(*backup, installedPath, dir);
    return pending;
  }
  return discard(*backup) ? UPDATE_SUCCESS : UPDATE_ERR_DELETE_TEMP;
}

UpdateResult FontReplacement::removeTemporaryFile(const std::string& tempPath, UpdateResult pending) {
  if (!m_fs.attributesOfItemAtPath(tempPath) && m_fs.lastError() == ENOENT) return pending;
  if (!m_fs.isDeletableFileAtPath(tempPath)) return m_fs.lastError() == ENOENT ? pending : UPDATE_ERR_DELETE_TEMP;
  // A removal that fails leaves the revised font in the temporary folder: say so.
  if (!m_fs.removeItemAtPath(tempPath) && m_fs.lastError() != ENOENT) return UPDATE_ERR_DELETE_TEMP;
  return pending;
}
