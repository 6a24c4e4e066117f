#pragma once
// Font discovery: the update sources carried among the program's resources, the scan of
// the local volumes for installed copies of the target fonts, and the foundry client's
// cached files to delete after a successful revision. One shared instance per run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "discovery/SearchTypes.h"
#include "opentype/UpdateSourceLookup.h"
#include "platform/FileSystem.h"
#include "platform/FontInfo.h"

class FontCheckCtrlSlot;

class FontCheckCtrl : public UpdateSourceLookup {
 public:
  // Size of each entry of the name tables below, NUL padding included.
  static constexpr size_t kTableFieldSize = 255;
  using TableField = char[kTableFieldSize];

  // Base names of the diff resources, one per weight, in inventory order.
  static constexpr size_t kUpdateSrcCount = 4;
  static constexpr TableField UpdateSrcNameTable[kUpdateSrcCount] = {
      "VT-KoruminaTQzw5-Reg", "VT-KoruminaTQzw5-Med", "VT-KoruminaTQzw5-DeB", "VT-KoruminaTQzw5-Bol"};
  // Ids that mark a cached font file of the delivery client.
  static constexpr size_t kDeleteCacheIdCount = 4;
  static constexpr TableField DeleteCacheIdTable[kDeleteCacheIdCount] = {"61401", "61402", "61403", "61404"};

  static constexpr const char* kDiffResourceType = "pa";
  static constexpr const char* kFontExtension = "otf";
  static constexpr const char* kFamilyPrefix = "VT-KoruminaTQzw5-";
  static constexpr const char* kCacheFolderMarker = "/VELTRANO/Fonts/download/add";
  // Folders whose path contains one of these words are never entered.
  static constexpr std::array<const char*, 4> kExcludedWords = {"Backups.backupdb", ".app", "Contents",
                                                               "framework"};
  // On the root volume, no path containing this is entered (attached volumes live there on macOS).
  static constexpr const char* kVolumesFolder = "/Volumes";
  // Pseudo file systems of Linux that are never walked from the root volume.
  static constexpr std::array<const char*, 4> kSystemTrees = {"/proc", "/sys", "/dev", "/run"};

  // Limits of the walk. Components of a path: its "/" characters plus one; lengths in
  // UTF-16 code units.
  static constexpr int32_t kComponentLimit = 7;
  static constexpr int32_t kUserComponentLimit = 9;  // when the path contains kUsersWord
  static constexpr const char* kUsersWord = "Users";
  // The Linux home folders at the top of a volume, which get the same allowance.
  static constexpr std::array<const char*, 2> kHomeFolders = {"/home/", "/root/"};
  static constexpr size_t kPathLengthLimit = 250;
  static constexpr size_t kFileNameLengthLimit = 29;
  static constexpr int32_t kProgressInterval = 100;

  explicit FontCheckCtrl(platform::FileSystem& fs);
  ~FontCheckCtrl() override;
  FontCheckCtrl(const FontCheckCtrl&) = delete;
  FontCheckCtrl& operator=(const FontCheckCtrl&) = delete;

  // ---- Shared instance -----------------------------------------------------------------
  // The program's shared instance (sharedSlot()): created, with the inventory taken, on
  // first use.
  static FontCheckCtrl* getFontCheckCtrl();
  static void releaseFontCheckCtrl();
  // File system of the instance that getFontCheckCtrl creates next; null = systemFileSystem().
  static void setSharedFileSystem(platform::FileSystem* fs);
  static FontCheckCtrlSlot& sharedSlot();

  // ---- Update-source inventory ---------------------------------------------------------
  void checkUpdateFontFile();
  uint32_t getUpdateSrcFileCount() const;
  // The target list itself, filled by the scan.
  std::vector<FontInfo>& getUpdateFontArray();
  // The update source whose "fontfile" is the last component of `path`; version unused.
  const FontInfo* getUpdateFontPath(const std::string& path, uint32_t version) override;

  // ---- Volume scan ---------------------------------------------------------------------
  void checkVolume();
  void searchOpenTypeFont(SearchProgressFunc progress, void* context);
  // False when the progress function asked to stop.
  bool searchDirectorySub(const std::string& dir, bool rootVolume, SearchProgressFunc progress,
                          void* context);
  const FontInfo* IsUpdateFont(const std::string& nfkcName, const std::string& path);
  // Whether the directory `dir` of the volume `volume` gets the component limit of user
  // folders: its path contains kUsersWord, or it lies below one of kHomeFolders of the volume.
  static bool isUserFolder(const std::string& volume, const std::string& dir);
  uint32_t getDeleteCacheFileCount() const;
  // `index` must lie in [0, getDeleteCacheFileCount()); empty otherwise.
  std::string getDeleteCacheFile(int32_t index) const;
  // Deletes the cache file at `index` if it is still the regular file of this user that the
  // scan met, in the folder the scan listed (its folder re-opened without following any
  // link and checked against what the scan saw); anything else is left alone. False when
  // nothing was deleted.
  bool deleteCacheFile(int32_t index);
  // Removes what killed runs left beside the family's fonts in the folders the scan listed
  // (hidden siblings named as the update names its own, of this user or of the font's
  // owner, that no run holds open), each folder re-opened without following any link and
  // checked against what the scan saw. Called when the revision starts, never by a dry run.
  void removeLeftovers();

  // ---- Read access for callers and tests -----------------------------------------------
  const std::vector<std::string>& volumeArray() const { return m_VolumeArray; }
  const std::vector<FontInfo>& updateSrcFontArray() const { return m_UpdateSrcFontArray; }
  int32_t folderCount() const { return m_folderCnt; }
  // Whether the inventory or the scan left a diff, a folder or a copy unread for want of
  // descriptors: what was found is then not all there is.
  bool searchIncomplete() const { return m_incomplete; }
  platform::FileSystem& fileSystem() { return m_fs; }

 private:
  // Identity of the file a target reaches: device and inode of its real folder, real name.
  using TargetKey = std::tuple<uint64_t, uint64_t, std::string>;

  // What the scan saw of a cache file and of its folder.
  struct CacheItem {
    platform::FileAttributes folder;
    platform::FileAttributes file;
  };

  // A leftover of a killed run that the scan met: its folder and name.
  struct Leftover {
    std::string folder;
    platform::FileAttributes folderItem;
    std::string name;
  };

  // What a directory entry is, as far as the walk needs to know.
  struct EntryKind {
    bool exists = false;
    bool isDirectory = false;  // after following a symbolic link
    bool isSymlink = false;
  };

  EntryKind classify(const platform::FileHandle& folder, const std::string& name, const std::string& path,
                     platform::EntryType type);
  // The walk of `dir`, reached from `parent` by `name` (or, without a parent, opened by its
  // path): the depth gate, then the folder opened without following a link, then its
  // entries. False when the progress function asked to stop.
  bool searchFolder(const platform::FileHandle* parent, const std::string& name, const std::string& dir,
                    bool rootVolume, SearchProgressFunc progress, void* context);
  // The directory rules; false when the progress function asked to stop.
  bool enterSubdirectory(const platform::FileHandle& parent, const std::string& name, const std::string& path,
                         bool isSymlink, bool rootVolume, SearchProgressFunc progress, void* context);
  // The file rules, for an entry that exists and is no directory. True when the entry's
  // folder was recorded with it (a target's, a cache file's).
  bool examineFile(const platform::FileHandle& folder, const std::string& dir, const std::string& name,
                   const std::string& path);
  // Keeps a folder whose identity the scan recorded open until the instance goes: on an
  // overlay over another file system a folder no one holds may be read in again under a new
  // inode number, and the revision would take it for another folder.
  void holdFolder(platform::FileHandle folder);
  TargetKey targetKey(const std::string& realPath);

  platform::FileSystem& m_fs;

  std::vector<std::string> m_VolumeArray;
  // The volume being walked; "/" outside a scan.
  std::string m_currentVolume = "/";
  int32_t m_folderCnt = 0;
  std::vector<FontInfo> m_UpdateSrcFontArray;
  std::vector<FontInfo> m_OpenTypeFontArray;
  std::vector<std::string> m_DeleteCacheFileArray;
  std::vector<CacheItem> m_cacheItems;  // beside m_DeleteCacheFileArray, index for index
  std::vector<Leftover> m_leftovers;
  bool m_incomplete = false;

  // Mount points not to descend into, and the identities of the targets recorded so far;
  // both filled by the scan.
  std::unordered_set<std::string> m_mountPoints;
  std::set<TargetKey> m_targetKeys;
  // The folders recorded, held (at most kHeldFolderLimit, so that the copies in many folders
  // cannot take the descriptors the revision needs), and their identities.
  static constexpr size_t kHeldFolderLimit = 256;
  std::vector<platform::FileHandle> m_heldFolders;
  std::set<std::pair<uint64_t, uint64_t>> m_heldFolderIds;
};

// Where a run's FontCheckCtrl lives, as the controller and the engine reach it: created on
// first use with its inventory taken, kept until release(). The program's is
// FontCheckCtrl::sharedSlot(); tests make their own.
class FontCheckCtrlSlot {
 public:
  // On `fs`; null: systemFileSystem().
  explicit FontCheckCtrlSlot(platform::FileSystem* fs = nullptr) : m_fs(fs) {}
  ~FontCheckCtrlSlot();
  FontCheckCtrlSlot(const FontCheckCtrlSlot&) = delete;
  FontCheckCtrlSlot& operator=(const FontCheckCtrlSlot&) = delete;

  FontCheckCtrl* get();
  void release();
  // The file system of the instance created next.
  void setFileSystem(platform::FileSystem* fs) { m_fs = fs; }

 private:
  platform::FileSystem* m_fs;
  std::unique_ptr<FontCheckCtrl> m_ctrl;
};
