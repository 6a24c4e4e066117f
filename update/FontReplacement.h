#pragma once
// Replacing an installed font file by its revised version so that the installed path holds,
// at every instant, either the complete old font or the complete revised font.
//
// The revised bytes are copied from the temporary file into a new file beside the installed
// one (".<name>.fontreviser-new", created exclusively, never through a link, mode 0600),
// which gets the type and creator codes and the old file's permissions and is synced. The
// old file is kept as a hard link ".<name>.fontreviser-old" (where no hard link can be made,
// as a synced copy with its permissions) while the new file is renamed over the installed
// path; the folder is synced and the result verified. Only then is the backup dropped; a
// failed verification renames the backup back.
//
// After a crash one of these two hidden files may be left beside the font: the "-new" file
// is an unused, possibly partial copy of the revised font; the "-old" file is the old font
// (the installed path holds the revised one, or the old one again), or, when the crash came
// while it was being copied, a partial copy of it beside the intact old font. Both may be
// deleted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "update/UpdateTypes.h"
#include "platform/FileSystem.h"
#include "platform/SystemServices.h"

class FontReplacement {
 public:
  // The codes every revised font gets: type "sfnt", creator "ATMC".
  static constexpr uint32_t kFileType = 0x73666E74;
  static constexpr uint32_t kFileCreator = 0x41544D43;
  static constexpr const char* kNewSuffix = ".fontreviser-new";
  static constexpr const char* kOldSuffix = ".fontreviser-old";
  // Names tried for the temporary file, and for each sibling, before giving up.
  static constexpr int kNameAttempts = 64;
  // Pauses after the file-system changes, in seconds.
  static constexpr double kPauseAfterReplace = 0.2;
  static constexpr double kPauseAfterChange = 0.1;

  FontReplacement(platform::FileSystem& fs, platform::SystemServices& system) : m_fs(fs), m_system(system) {}

  // "%ld%ld" of the time in seconds and random % 255 (taken as 0 ... 254).
  static std::string temporaryFileName(long time, int random);
  // A path in the private temporary folder at which nothing is; a new random number is
  // drawn while the name is taken. None when the folder or no free name can be had.
  std::optional<std::string> makeTemporaryPath();

  // "<dir>/.<name><suffix>", with "-2", "-3" ... after the suffix for later attempts.
  static std::string siblingPath(const std::string& installedPath, const char* suffix, int attempt);

  // Replaces the regular file at installedPath by a copy of tempPath. `verify` is asked
  // about the installed path once the new file is in place. Answers UPDATE_SUCCESS;
  // UPDATE_ERR_ACCESS (attributes unreadable, not a regular file, may not be deleted);
  // UPDATE_ERR_COPY_FONT (new file not written or synced, old one not kept, rename or folder
  // sync failed); UPDATE_ERR_WRITE_FONT (codes or permissions not set, verification
  // failed); UPDATE_ERR_DELETE_TEMP (a file of ours could not be removed). On every answer
  // but success the installed path holds the old font.
  UpdateResult replace(const std::string& installedPath, const std::string& tempPath,
                       const std::function<bool(const std::string&)>& verify);

  // The clean-up of the temporary file: UPDATE_ERR_DELETE_TEMP when it exists and may not
  // be deleted or its removal fails, else `pending`.
  UpdateResult removeTemporaryFile(const std::string& tempPath, UpdateResult pending);

 private:
  // Creates a file by `create` at the first sibling name where nothing is yet.
  std::optional<std::string> atFreeSibling(const std::string& installedPath, const char* suffix,
                                           const std::function<bool(const std::string&)>& create);
  // A copy of the installed file at a free backup name, with its permissions, synced.
  std::optional<std::string> copyBackup(const std::string& installedPath, uint32_t permissions);
  // Removes a file of ours; false when it is still there.
  bool discard(const std::string& path);
  // Puts the old file back from its backup after the new one was renamed over it.
  bool restore(const std::string& backup, const std::string& installedPath, const std::string& dir);

  platform::FileSystem& m_fs;
  platform::SystemServices& m_system;
};
