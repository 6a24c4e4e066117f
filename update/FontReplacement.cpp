#include "update/FontReplacement.h"

#include <unistd.h>

#include <cerrno>

#include "platform/NoMemory.h"

namespace {

// The range of the random part of the temporary file name.
constexpr int kRandomModulus = 255;

// link(2) refusing for good rather than failing: no hard links on this file system (vfat,
// exFAT), the file is another user's under fs.protected_hardlinks, or it has too many links.
bool cannotLink(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK; }

// renameat2 without RENAME_EXCHANGE on this file system.
bool cannotExchange(int err) { return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

bool isDigits(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// A regular file of this user or of the font's owner that no run holds open.
bool removeIfUnused(platform::FileSystem& fs, const platform::FileHandle& folder, const std::string& entry,
                    std::optional<uint32_t> fontOwner) {
  auto attributes = fs.attributesAt(folder, entry);
  if (!attributes || (attributes->uid != ::geteuid() && attributes->uid != fontOwner)) return false;
  return fs.removeUnusedAt(folder, entry, *attributes);
}

// Before a sibling that the font at the name supersedes goes: that font on disk, entry and
// all (on FAT the entry a rename gave it is written with the file, not with its folder).
bool fontIsOnDisk(platform::FileSystem& fs, const platform::FileHandle& folder, const platform::FileHandle& font) {
  return fs.syncHandle(font) && fs.syncHandle(folder);
}

}  // namespace

std::optional<HeldFont> FontReplacement::hold(platform::FileSystem& fs, const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
  auto folder = fs.openFolder(slash == 0 ? "/" : path.substr(0, slash));
  if (!folder) return std::nullopt;
  std::string name = path.substr(slash + 1);
  auto file = fs.openFileAt(*folder, name);
  if (!file) return std::nullopt;
  return HeldFont{std::move(*folder), std::move(*file), std::move(name)};
}

std::string FontReplacement::temporaryFileName(long time, int random) {
  int small = random % kRandomModulus;
  if (small < 0) small += kRandomModulus;
  return std::to_string(time) + std::to_string(small);
}

std::optional<std::string> FontReplacement::makeTemporaryPath() {
  auto dir = m_fs.temporaryDirectory();
  if (!dir || dir->empty()) return std::nullopt;
  auto folder = m_fs.openFolder(*dir);
  if (!folder) return std::nullopt;
  // What killed runs left (time-and-number names of ours that no run holds) goes first.
  if (auto entries = m_fs.contentsOfFolder(*folder)) {
    for (const platform::DirEntry& entry : *entries) {
      if (!isDigits(entry.name)) continue;
      auto attributes = m_fs.attributesAt(*folder, entry.name);
      if (attributes && attributes->uid == ::geteuid()) m_fs.removeUnusedAt(*folder, entry.name, *attributes);
    }
  }
  const long now = m_system.currentTime();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = temporaryFileName(now, m_system.randomValue());
    // Created in one exclusive step: a name another run (or anything) holds is never used.
    if (auto file = m_fs.createFileAt(*folder, name)) {
      m_tempFile = std::move(*file);
      return *dir + "/" + name;
    }
    if (m_fs.lastError() != EEXIST) return std::nullopt;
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

std::optional<std::string> FontReplacement::atFreeSibling(const std::string& name, const char* suffix,
                                                          const std::function<bool(const std::string&)>& create) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string sibling = siblingPath(name, suffix, attempt);
    if (create(sibling)) return sibling;
    // Something is there already (a leftover in use, or a planted link): never reuse it.
    if (m_fs.lastError() != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> FontReplacement::copyBackup(HeldFont& font, uint32_t permissions,
                                                       std::optional<platform::FileHandle>* copy) {
  auto name = atFreeSibling(font.name, kOldSuffix, [&](const std::string& sibling) {
    *copy = m_fs.createFileAt(font.folder, sibling);
    return copy->has_value();
  });
  if (!name) return std::nullopt;
  // Put back after a failed verification, it is the licensee's font again: its owner and
  // attributes too.
  if (m_fs.copyContents(font.file, **copy) && m_fs.carryOwnerAndAttributes(font.file, **copy) &&
      m_fs.setPermissionsOf(**copy, permissions) && m_fs.syncHandle(**copy))
    return name;
  discard(font.folder, *name, (*copy)->attributes());
  return std::nullopt;
}

bool FontReplacement::discard(const platform::FileHandle& folder, const std::string& name,
                              const platform::FileAttributes& expected) {
  auto now = m_fs.attributesAt(folder, name);
  if (!now) return m_fs.lastError() == ENOENT;
  // Whatever else has taken the name since is not ours to remove.
  if (now->device != expected.device || now->inode != expected.inode) return true;
  return m_fs.removeAt(folder, name) || m_fs.lastError() == ENOENT;
}

void FontReplacement::keep(const platform::FileHandle& folder, const std::string& backup) {
  const std::optional<std::string> font = siblingOf(backup);
  if (!font) return;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string kept = siblingPath(*font, kKeptSuffix, attempt);
    // Never over anything already there (nor where that cannot be told).
    if (m_fs.attributesAt(folder, kept) || m_fs.lastError() != ENOENT) continue;
    m_fs.renameAt(folder, backup, kept, false);
    return;
  }
}

void FontReplacement::removeStaleSiblings(HeldFont& font, const std::function<bool()>& fontIsWhole) {
  auto entries = m_fs.contentsOfFolder(font.folder);
  if (!entries) return;
  std::optional<bool> whole;
  bool removed = false;
  for (const platform::DirEntry& entry : *entries) {
    if (siblingOf(entry.name) != font.name) continue;
    if (!whole) whole = fontIsWhole() && fontIsOnDisk(m_fs, font.folder, font.file);
    if (!*whole) return;
    removed = removeIfUnused(m_fs, font.folder, entry.name, font.file.attributes().uid) || removed;
  }
  // The removal on disk too: where a swap's entries were never written, the sibling's name
  // there still gives the font's clusters.
  if (removed) m_fs.syncHandle(font.folder);
}

std::optional<std::string> FontReplacement::siblingOf(const std::string& entry) {
  if (!entry.starts_with('.')) return std::nullopt;
  for (const char* suffix : {kNewSuffix, kOldSuffix}) {
    const size_t at = entry.rfind(suffix);
    if (at == std::string::npos || at < 2) continue;
    const std::string rest = entry.substr(at + std::char_traits<char>::length(suffix));
    if (rest.empty() || (rest.size() > 1 && rest[0] == '-' && isDigits(rest.substr(1)))) return entry.substr(1, at - 1);
  }
  return std::nullopt;
}

bool FontReplacement::removeIfLeftover(platform::FileSystem& fs, const platform::FileHandle& folder,
                                       const std::string& entry,
                                       const std::function<bool(const platform::FileHandle& font)>& fontIsWhole) {
  const std::optional<std::string> font = siblingOf(entry);
  if (!font) return false;
  // Beside no font, or one that is not whole, the sibling may be the old font's only copy.
  const std::optional<platform::FileHandle> installed = fs.openFileAt(folder, *font);
  if (!installed || !fontIsWhole(*installed) || !fontIsOnDisk(fs, folder, *installed)) return false;
  if (!removeIfUnused(fs, folder, entry, installed->attributes().uid)) return false;
  fs.syncHandle(folder);
  return true;
}

UpdateResult FontReplacement::replace(HeldFont& font, const std::string& tempPath,
                                      const std::function<bool(const platform::FileHandle&)>& verify) {
  const platform::FileHandle& folder = font.folder;
  // The name must still hold the file that was read, and may be replaced.
  auto attributes = m_fs.attributesAt(folder, font.name);
  if (!attributes || !attributes->isRegular || !font.file.isSameItem(*attributes)) return UPDATE_ERR_ACCESS;
  if (!m_fs.isDeletableAt(folder, font.name)) return UPDATE_ERR_ACCESS;
  const uint32_t permissions = attributes->posixPermissions & kPermissionBits;

  // The revised bytes, held; their name in the temporary folder goes now, so that a kill
  // from here on leaves at most the one sibling beside the font.
  auto source = m_fs.openRegularFile(tempPath);
  if (!source) return UPDATE_ERR_COPY_FONT;
  if (m_tempFile && m_tempFile->isSameItem(source->attributes())) removeTemporaryFile(tempPath, UPDATE_SUCCESS);

  // The new file, complete with its attributes and on disk, before the old one is touched.
  std::optional<platform::FileHandle> fresh = m_fs.createFileAt(folder, "");
  std::string freshName;
  if (!fresh && m_fs.lastError() == EOPNOTSUPP) {
    auto name = atFreeSibling(font.name, kNewSuffix, [&](const std::string& sibling) {
      fresh = m_fs.createFileAt(folder, sibling);
      return fresh.has_value();
    });
    if (name) freshName = *name;
  }
  if (!fresh) return UPDATE_ERR_COPY_FONT;
  const auto abandon = [&](UpdateResult result) {
    return freshName.empty() || discard(folder, freshName, fresh->attributes()) ? result : UPDATE_ERR_DELETE_TEMP;
  };
  if (!m_fs.copyContents(*source, *fresh)) return abandon(UPDATE_ERR_COPY_FONT);
  if (!m_fs.carryOwnerAndAttributes(font.file, *fresh)) return abandon(UPDATE_ERR_WRITE_FONT);
  m_system.sleepForTimeInterval(kPauseAfterChange);
  // Without extended attributes an unnamed file gets its codes once it has a name.
  bool codesSet = m_fs.setTypeAndCreatorAt(folder, freshName, *fresh, kFileType, kFileCreator, font.name);
  if (!codesSet && !(freshName.empty() && (m_fs.lastError() == ENOTSUP || m_fs.lastError() == EOPNOTSUPP)))
    return abandon(UPDATE_ERR_WRITE_FONT);
  m_system.sleepForTimeInterval(kPauseAfterChange);
  if (!m_fs.setPermissionsOf(*fresh, permissions)) return abandon(UPDATE_ERR_WRITE_FONT);
  m_system.sleepForTimeInterval(kPauseAfterChange);
  if (!m_fs.syncHandle(*fresh)) return abandon(UPDATE_ERR_COPY_FONT);
  if (freshName.empty()) {
    auto name = atFreeSibling(font.name, kNewSuffix,
                              [&](const std::string& sibling) { return m_fs.linkFileAt(*fresh, folder, sibling); });
    if (!name) return UPDATE_ERR_COPY_FONT;
    freshName = *name;
    // Named, it takes the codes again: into its companion, where the file system has no
    // extended attributes or the old font has one.
    if (!m_fs.setTypeAndCreatorAt(folder, freshName, *fresh, kFileType, kFileCreator, font.name))
      return abandon(UPDATE_ERR_WRITE_FONT);
  }

  // Right before the swap: the installed name still holds the file read, or nothing happens.
  attributes = m_fs.attributesAt(folder, font.name);
  if (!attributes || !font.file.isSameItem(*attributes)) return abandon(UPDATE_ERR_ACCESS);
  // The old font stays reachable under a sibling name until the new one is verified. The
  // name is copied before the swap: from the swap on, nothing here allocates until the
  // verification, so that memory running out cannot leave a swap half told.
  std::string backup = freshName;
  platform::FileAttributes backupItem = font.file.attributes();
  // A copy made for the backup is held until the end, as the font itself is: the only copy
  // of the old font is never taken for a killed run's leftover.
  std::optional<platform::FileHandle> backupCopy;
  bool exchanged = m_fs.renameAt(folder, freshName, font.name, true);
  if (exchanged) {
    // What the swap took from the name is the file read, or it goes back: a file put there
    // since the check above is not ours to move aside.
    auto swappedOut = m_fs.attributesAt(folder, backup);
    if (!swappedOut || !font.file.isSameItem(*swappedOut)) {
      if (!m_fs.renameAt(folder, backup, font.name, true)) {
        keep(folder, backup);
        return UPDATE_ERR_ACCESS;
      }
      return discard(folder, freshName, fresh->attributes()) ? UPDATE_ERR_ACCESS : UPDATE_ERR_DELETE_TEMP;
    }
  } else {
    if (!cannotExchange(m_fs.lastError())) return abandon(UPDATE_ERR_COPY_FONT);
    // A hard link, or where none can be made (a file system without them, another user's
    // file under protected hard links) a synced copy with the old permissions.
    auto link = atFreeSibling(font.name, kOldSuffix,
                              [&](const std::string& sibling) { return m_fs.linkAt(folder, font.name, sibling); });
    if (!link && cannotLink(m_fs.lastError())) {
      link = copyBackup(font, permissions, &backupCopy);
      if (link) backupItem = backupCopy->attributes();
    }
    if (!link) return abandon(UPDATE_ERR_COPY_FONT);
    backup = std::move(*link);
    // A link made of whatever the name held is a backup only if that was the file read.
    auto linked = m_fs.attributesAt(folder, backup);
    if (!linked || linked->device != backupItem.device || linked->inode != backupItem.inode) {
      UpdateResult result = abandon(UPDATE_ERR_ACCESS);
      return discard(folder, backup, linked ? *linked : backupItem) ? result : UPDATE_ERR_DELETE_TEMP;
    }
    // A copy, unlike a link, tells nothing of what the name holds by now: a file put there
    // while the copy was written is not renamed over.
    if (backupCopy) {
      auto now = m_fs.attributesAt(folder, font.name);
      if (!now || !font.file.isSameItem(*now)) {
        UpdateResult result = abandon(UPDATE_ERR_ACCESS);
        return discard(folder, backup, backupItem) ? result : UPDATE_ERR_DELETE_TEMP;
      }
    }
    if (!m_fs.renameAt(folder, freshName, font.name, false)) {
      UpdateResult result = abandon(UPDATE_ERR_COPY_FONT);
      return discard(folder, backup, backupItem) ? result : UPDATE_ERR_DELETE_TEMP;
    }
  }
  m_system.sleepForTimeInterval(kPauseAfterReplace);

  // On disk before anything relies on it. On FAT the entry a rename gives a file is written
  // with the file, not with its folder: the files now at both names are synced as well.
  const auto synced = [&](const platform::FileHandle& atName, const platform::FileHandle* atBackup) {
    return m_fs.syncHandle(folder) && m_fs.syncHandle(atName) && (atBackup == nullptr || m_fs.syncHandle(*atBackup));
  };
  UpdateResult pending = UPDATE_SUCCESS;
  // Memory running out in the verification is a verification that failed: the old font
  // goes back.
  const bool answered = platform::ranWithMemory([&] {
    if (!synced(*fresh, exchanged ? &font.file : nullptr)) {
      pending = UPDATE_ERR_COPY_FONT;
    } else {
      auto landed = m_fs.openFileAt(folder, font.name);
      if (!landed || !fresh->isSameItem(landed->attributes()) || !verify(*landed)) pending = UPDATE_ERR_WRITE_FONT;
    }
  });
  if (!answered) pending = UPDATE_ERR_WRITE_FONT;
  if (pending != UPDATE_SUCCESS) {
    // The backup is the old font: put back; if it cannot be, it is kept where no later run
    // takes it for a leftover.
    if (m_fs.renameAt(folder, backup, font.name, exchanged)) {
      synced(backupCopy ? *backupCopy : font.file, exchanged ? &*fresh : nullptr);
      // After a swap back the sibling name holds the revised file.
      if (exchanged && !discard(folder, backup, fresh->attributes())) return UPDATE_ERR_DELETE_TEMP;
    } else {
      keep(folder, backup);
    }
    return pending;
  }
  return discard(folder, backup, backupItem) ? UPDATE_SUCCESS : UPDATE_ERR_DELETE_TEMP;
}

UpdateResult FontReplacement::removeTemporaryFile(const std::string& tempPath, UpdateResult pending) {
  auto attributes = m_fs.attributesOfItemAtPath(tempPath);
  if (!attributes) return m_fs.lastError() == ENOENT ? pending : UPDATE_ERR_DELETE_TEMP;
  // Only the file this replacement created is removed: not another run's at the same name.
  if (!m_tempFile || !m_tempFile->isSameItem(*attributes)) return pending;
  if (!m_fs.isDeletableFileAtPath(tempPath)) return m_fs.lastError() == ENOENT ? pending : UPDATE_ERR_DELETE_TEMP;
  // A removal that fails leaves the revised font in the temporary folder: say so.
  if (!m_fs.removeItemAtPath(tempPath) && m_fs.lastError() != ENOENT) return UPDATE_ERR_DELETE_TEMP;
  return pending;
}
