#pragma once
// Replacing an installed font file by its revised version so that the installed path holds,
// at every instant, either the complete old font or the complete revised font, and only the
// file that was read is ever replaced.
//
// The font is held from its load on: its folder, opened without following any link, and the
// file read through it (device and inode kept). Every later step works relative to that
// folder. The revised bytes are copied into a new file beside the installed one, unnamed
// where the file system allows (O_TMPFILE), which gets the old file's owner, group, extended
// attributes and ACL, the type and creator codes and the old permission bits (never set-id
// bits), and is synced. It is then named ".<name>.fontreviser-new" and, once the installed
// name is seen still to hold the file read, swapped with it in one atomic exchange: the
// sibling name then holds the old font until the result is verified (read back and compared
// with what was built), and is dropped; a failed verification swaps the two back. Where the
// file system cannot exchange, the old file is kept as a hard link ".<name>.fontreviser-old"
// (or, where no hard link can be made, as a synced copy) while the new file is renamed over
// the installed name.
//
// After a crash at most one sibling of ours is left beside the font, besides its "._"
// companion where the file system has no extended attributes or the font had one; the
// installed path holds a complete font. The next update of that font removes such leftovers
// that no run holds open, whether or not it then revises the font.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "update/UpdateTypes.h"
#include "platform/FileSystem.h"
#include "platform/SystemServices.h"

// The installed font as the update holds it: its folder, the file read, its name there.
struct HeldFont {
  platform::FileHandle folder;
  platform::FileHandle file;
  std::string name;
};

class FontReplacement {
 public:
  // The codes every revised font gets: type "sfnt", creator "ATMC".
  static constexpr uint32_t kFileType = 0x73666E74;
  static constexpr uint32_t kFileCreator = 0x41544D43;
  static constexpr const char* kNewSuffix = ".fontreviser-new";
  static constexpr const char* kOldSuffix = ".fontreviser-old";
  // The old font where it could not be put back after its revision failed: never taken for
  // a leftover (the installed name holds a revision that did not verify).
  static constexpr const char* kKeptSuffix = ".fontreviser-kept";
  // Names tried for the temporary file, and for each sibling, before giving up.
  static constexpr int kNameAttempts = 64;
  // The revised file gets the old file's permission bits only, never set-id or sticky bits.
  static constexpr uint32_t kPermissionBits = 0777;
  // Pauses after the file-system changes, in seconds.
  static constexpr double kPauseAfterReplace = 0.2;
  static constexpr double kPauseAfterChange = 0.1;

  FontReplacement(platform::FileSystem& fs, platform::SystemServices& system) : m_fs(fs), m_system(system) {}

  // Opens the folder of `path` without following any link, and the regular file in it.
  // None when either cannot be opened (errno-like detail in fs.lastError()).
  static std::optional<HeldFont> hold(platform::FileSystem& fs, const std::string& path);

  // "%ld%ld" of the time in seconds and random % 255 (taken as 0 ... 254).
  static std::string temporaryFileName(long time, int random);
  // Creates, exclusively, a new empty file in the private temporary folder and answers its
  // path; a new random number is drawn while the name is taken. Stale temporary files of
  // this user that no run holds are removed first. None when the folder or no free name can
  // be had.
  std::optional<std::string> makeTemporaryPath();

  // "<dir>/.<name><suffix>", with "-2", "-3" ... after the suffix for later attempts.
  static std::string siblingPath(const std::string& installedPath, const char* suffix, int attempt);

  // Replaces the held font by a copy of tempPath. `verify` is asked about the file that
  // landed at the installed name. Answers UPDATE_SUCCESS; UPDATE_ERR_ACCESS (the name no
  // longer holds the file read, or it may not be deleted); UPDATE_ERR_COPY_FONT (new file
  // not written, named or synced, old one not kept, swap or folder sync failed);
  // UPDATE_ERR_WRITE_FONT (owner, attributes, codes or permissions not set, verification
  // failed); UPDATE_ERR_DELETE_TEMP (a file of ours could not be removed). On every answer
  // but success the installed name holds the old font, or, where it could not be put back,
  // the old font is kept at the kKeptSuffix sibling.
  UpdateResult replace(HeldFont& font, const std::string& tempPath,
                       const std::function<bool(const platform::FileHandle&)>& verify);

  // Leftovers of killed runs beside the held font: its siblings of this user (or of the
  // font's owner, whom revised files are given) that no run holds open. They go only once
  // `fontIsWhole` (asked only when there is a sibling) says the file at the name is whole: a
  // run killed between a verification that failed and the put-back leaves the old font, its
  // only copy, at a sibling name beside a file that is not.
  void removeStaleSiblings(HeldFont& font, const std::function<bool()>& fontIsWhole);
  // The font whose sibling `entry` is named as ("<font>" for ".<font>.fontreviser-new-2"),
  // or none.
  static std::optional<std::string> siblingOf(const std::string& entry);
  // Removes the sibling `entry` of `folder` when it is a leftover (as above); the font's
  // owner is looked up beside it, and `fontIsWhole` is asked about the font opened there.
  static bool removeIfLeftover(platform::FileSystem& fs, const platform::FileHandle& folder, const std::string& entry,
                               const std::function<bool(const platform::FileHandle& font)>& fontIsWhole);

  // The clean-up of the temporary file: UPDATE_ERR_DELETE_TEMP when the file this
  // replacement created is still there and may not be deleted or its removal fails, else
  // `pending`. Whatever else holds the name is left alone.
  UpdateResult removeTemporaryFile(const std::string& tempPath, UpdateResult pending);

 private:
  // Creates a file by `create` at the first sibling name that `create` can take.
  std::optional<std::string> atFreeSibling(const std::string& name, const char* suffix,
                                           const std::function<bool(const std::string&)>& create);
  // A copy of the held font at a free backup name, with its owner, attributes and permissions,
  // synced; `copy` holds it open (and so in use to another run's clean-up of leftovers).
  std::optional<std::string> copyBackup(HeldFont& font, uint32_t permissions,
                                        std::optional<platform::FileHandle>* copy);
  // Removes `name` of the folder when it is still the item `expected`; false when it is
  // still there.
  bool discard(const platform::FileHandle& folder, const std::string& name, const platform::FileAttributes& expected);
  // Moves `backup` (a sibling of ours that holds a file to keep) to a free kKeptSuffix name.
  void keep(const platform::FileHandle& folder, const std::string& backup);

  platform::FileSystem& m_fs;
  platform::SystemServices& m_system;
  // The temporary file this replacement created, while it holds it.
  std::optional<platform::FileHandle> m_tempFile;
};
