#include "discovery/FontCheckCtrl.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "diff/MakeSabunData.h"
#include "manifest/Manifest.h"
#include "opentype/Identification.h"
#include "platform/Path.h"
#include "platform/Unicode.h"
#include "sfnt/Checksum.h"
#include "update/FontReplacement.h"

namespace {

// The diff header's font name field, and the buffer it is read into.
constexpr size_t kFontNameFieldSize = 32;
// The largest file the engine identifies as a font (its lengths are signed 32-bit).
constexpr uint64_t kMaxCandidateSize = INT32_MAX;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// `folders` ("/a/b") stands in `path` as whole folders: at the path's end or before a '/', so
// that "/download/add" is not found in "/download/address-book".
// The file service answers memory running out in a call as ENOMEM (its last error stays
// until another call fails). A copy or a diff that could not be read for want of memory,
// or a folder that could not be listed, may hide a copy or a weight: the scan or the
// inventory during which any call ran out of memory ends as memory running out in it does,
// at the first refusal after it or at its end.
void outOfMemoryIfSo(const platform::FileSystem& fs) {
  if (fs.lastError() == ENOMEM) throw std::bad_alloc();
}

// Descriptors ran out in the last failed call: of this process (EMFILE) or of the system
// (ENFILE).
bool outOfDescriptors(const platform::FileSystem& fs) { return fs.lastError() == EMFILE || fs.lastError() == ENFILE; }

bool containsFolders(std::string_view path, std::string_view folders) {
  for (size_t at = path.find(folders); at != std::string_view::npos; at = path.find(folders, at + 1)) {
    const size_t end = at + folders.size();
    if (end == path.size() || path[end] == '/') return true;
  }
  return false;
}

// The path a target is stored by: its NFKC form. A folder named in a legacy encoding (bytes
// of no UTF-8 character) gives the path none; then each component is brought to NFKC where it
// can be and kept as found where it cannot, so the font is still revised and its file name
// still matches its source's.
std::optional<std::string> storedPath(const std::string& path) {
  if (std::optional<std::string> nfkc = platform::toNFKC(path)) return nfkc;
  if (platform::isValidUtf8(path)) return std::nullopt;
  std::string out;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (platform::isValidUtf8(component)) {
      const std::optional<std::string> nfkc = platform::toNFKC(component);
      if (!nfkc) return std::nullopt;
      out += *nfkc;
    } else {
      out += component;
    }
    if (end < path.size()) out += '/';
    start = end + 1;
  }
  return out;
}

// Longer than `limit` UTF-16 code units; a UTF-8 text never has more units than bytes.
bool longerThan(std::string_view text, size_t limit) {
  return text.size() > limit && platform::utf16Length(text) > limit;
}

int32_t componentCount(std::string_view path) {
  int32_t slashes = 0;
  for (char c : path)
    if (c == '/') ++slashes;
  return slashes + 1;
}


}  // namespace

FontCheckCtrl::FontCheckCtrl(platform::FileSystem& fs) : m_fs(fs) {}

FontCheckCtrl::~FontCheckCtrl() = default;

// ---- Shared instance -------------------------------------------------------------------

FontCheckCtrlSlot& FontCheckCtrl::sharedSlot() {
  static FontCheckCtrlSlot slot;
  return slot;
}

FontCheckCtrl* FontCheckCtrl::getFontCheckCtrl() { return sharedSlot().get(); }

void FontCheckCtrl::releaseFontCheckCtrl() { sharedSlot().release(); }

void FontCheckCtrl::setSharedFileSystem(platform::FileSystem* fs) { sharedSlot().setFileSystem(fs); }

FontCheckCtrlSlot::~FontCheckCtrlSlot() = default;

FontCheckCtrl* FontCheckCtrlSlot::get() {
  if (!m_ctrl) {
    m_ctrl = std::make_unique<FontCheckCtrl>(m_fs != nullptr ? *m_fs : platform::systemFileSystem());
    m_ctrl->checkUpdateFontFile();
  }
  return m_ctrl.get();
}

void FontCheckCtrlSlot::release() { m_ctrl.reset(); }

// ---- Update-source inventory -------------------------------------------------------------

void FontCheckCtrl::checkUpdateFontFile() {
  for (const TableField& entry : UpdateSrcNameTable) {
    const std::string base(entry, ::strnlen(entry, kTableFieldSize));
    const std::optional<std::string> path = m_fs.pathForResource(base, kDiffResourceType);
    if (!path || !contains(*path, kFamilyPrefix)) continue;
    const std::optional<std::string> fontFile =
        platform::toNFKC(platform::deletingPathExtension(base) + "." + kFontExtension);
    if (!fontFile) continue;
    char fontName[kTableFieldSize] = {};
    uint32_t version = 0;
    if (!MakeSabunData::checkSabunData(*path, fontName, &version, m_fs)) {
      outOfMemoryIfSo(m_fs);
      m_incomplete = m_incomplete || outOfDescriptors(m_fs);
      continue;
    }
    // A manifest beside the diff that cannot be read would refuse every update with it.
    if (manifest::loadManifestFor(m_fs, *path).state == manifest::ManifestFile::Refused) {
      m_incomplete = m_incomplete || outOfDescriptors(m_fs);
      continue;
    }

    FontInfo source;
    source.setString(FontInfo::kFullPath, *path);
    source.setString(FontInfo::kFontFile, *fontFile);
    // A name that is not UTF-8 leaves the source without name and version: it identifies
    // no installed font.
    std::string name(fontName, ::strnlen(fontName, kFontNameFieldSize));
    if (platform::isValidUtf8(name)) {
      source.setString(FontInfo::kFontName, std::move(name));
      source.setNumber(FontInfo::kVersion, version);
    }
    m_UpdateSrcFontArray.push_back(std::move(source));
  }
  outOfMemoryIfSo(m_fs);
}

uint32_t FontCheckCtrl::getUpdateSrcFileCount() const { return static_cast<uint32_t>(m_UpdateSrcFontArray.size()); }

std::vector<FontInfo>& FontCheckCtrl::getUpdateFontArray() { return m_OpenTypeFontArray; }

const FontInfo* FontCheckCtrl::getUpdateFontPath(const std::string& path, uint32_t /*version*/) {
  const std::string name = platform::lastPathComponent(path);
  for (const FontInfo& source : m_UpdateSrcFontArray)
    if (source.getString(FontInfo::kFontFile) == name) return &source;
  return nullptr;
}

// ---- Volume scan -----------------------------------------------------------------------

void FontCheckCtrl::checkVolume() {
  for (const std::string& path : m_fs.mountedLocalVolumePaths()) {
    const std::optional<platform::VolumeInfo> info = m_fs.getFileSystemInfoForPath(path);
    // A volume we know nothing about may be one the user attached; "/" never is.
    if (!info) {
      if (path == "/") m_VolumeArray.push_back(path);
      continue;
    }
    if (!info->removable && !info->unmountable) m_VolumeArray.push_back(path);
  }
}

void FontCheckCtrl::searchOpenTypeFont(SearchProgressFunc progress, void* context) {
  checkVolume();
  for (std::string& mountPoint : m_fs.mountPointPaths()) m_mountPoints.insert(std::move(mountPoint));
  for (const std::string& volume : m_VolumeArray) {
    m_folderCnt = 0;
    m_currentVolume = volume;
    const bool carryOn = searchDirectorySub(volume, volume == "/", progress, context);
    m_currentVolume.assign(1, '/');  // not = "/": GCC 12 warns falsely of overlap there (-Wrestrict)
    if (!carryOn) return;
  }
  outOfMemoryIfSo(m_fs);
}

bool FontCheckCtrl::isUserFolder(const std::string& volume, const std::string& dir) {
  if (contains(dir, kUsersWord)) return true;
  const std::string_view root = volume.ends_with('/') ? std::string_view(volume).substr(0, volume.size() - 1)
                                                      : std::string_view(volume);
  if (!dir.starts_with(root)) return false;
  const std::string_view below = std::string_view(dir).substr(root.size());
  for (const char* home : kHomeFolders) {
    if (below.starts_with(home)) return true;
  }
  return false;
}

bool FontCheckCtrl::searchDirectorySub(const std::string& dir, bool rootVolume, SearchProgressFunc progress,
                                       void* context) {
  return searchFolder(nullptr, {}, dir, rootVolume, progress, context);
}

bool FontCheckCtrl::searchFolder(const platform::FileHandle* parent, const std::string& name, const std::string& dir,
                                 bool rootVolume, SearchProgressFunc progress, void* context) {
  const int32_t limit = isUserFolder(m_currentVolume, dir) ? kUserComponentLimit : kComponentLimit;
  if (componentCount(dir) > limit) return true;
  // Below a volume's own folder every folder is opened from its parent without following a
  // link: one swapped for a link since it was listed is not entered. The volume's path
  // (from the mount table or the command line) has its links resolved first.
  std::optional<platform::FileHandle> folder;
  if (parent != nullptr) {
    folder = m_fs.openFolderAt(*parent, name);
    // A file system mounted here since the mount table was read (a user's, perhaps, that
    // answers as it likes) is none of this volume's: kept volumes are walked by themselves.
    const uint64_t mount = parent->attributes().mountId;
    if (folder && mount != 0 && folder->attributes().mountId != 0 && folder->attributes().mountId != mount) return true;
  } else {
    const std::optional<std::string> real = m_fs.realPath(dir);
    folder = m_fs.openFolder(real.value_or(dir));
    if (folder) folder->setPath(dir);
  }
  if (!folder) {
    m_incomplete = m_incomplete || outOfDescriptors(m_fs);
    return true;
  }
  const std::optional<std::vector<platform::DirEntry>> entries = m_fs.contentsOfFolder(*folder);
  if (!entries) m_incomplete = m_incomplete || outOfDescriptors(m_fs);
  if (!entries || entries->empty()) return true;

  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  std::string path;
  bool recorded = false;
  for (const platform::DirEntry& entry : *entries) {
    if (const auto font = FontReplacement::siblingOf(entry.name); font && contains(*font, kFamilyPrefix)) {
      m_leftovers.push_back({dir, folder->attributes(), entry.name});
      recorded = true;
    }
    path.assign(prefix).append(entry.name);
    if (longerThan(path, kPathLengthLimit)) continue;
    const EntryKind kind = classify(*folder, entry.name, path, entry.type);
    if (kind.exists && kind.isDirectory) {
      if (!enterSubdirectory(*folder, entry.name, path, kind.isSymlink, rootVolume, progress, context)) return false;
    } else if (kind.exists) {
      recorded = examineFile(*folder, dir, entry.name, path) || recorded;
    }
  }
  if (recorded) holdFolder(std::move(*folder));
  return true;
}

void FontCheckCtrl::holdFolder(platform::FileHandle folder) {
  // A quarter of the descriptors at most, so that a low limit (ulimit -n) leaves the walk and
  // the revision theirs.
  size_t limit = kHeldFolderLimit;
  if (struct rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    limit = std::min<size_t>(limit, files.rlim_cur / 4);
  if (m_heldFolders.size() >= limit ||
      !m_heldFolderIds.emplace(folder.attributes().device, folder.attributes().inode).second)
    return;
  m_heldFolders.push_back(std::move(folder));
}

FontCheckCtrl::EntryKind FontCheckCtrl::classify(const platform::FileHandle& folder, const std::string& name,
                                                 const std::string& path, platform::EntryType type) {
  // The entry type of the listing spares a stat for all but links and unknown types.
  EntryKind kind;
  switch (type) {
    case platform::EntryType::Directory:
      kind.exists = kind.isDirectory = true;
      break;
    case platform::EntryType::Regular:
    case platform::EntryType::Other:
      kind.exists = true;
      break;
    case platform::EntryType::Symlink:
      kind.isSymlink = true;
      kind.exists = m_fs.fileExistsAtPath(path, &kind.isDirectory);
      break;
    case platform::EntryType::Unknown:
      if (const std::optional<platform::FileAttributes> item = m_fs.attributesAt(folder, name)) {
        kind.isSymlink = item->isSymlink;
        kind.exists = kind.isSymlink ? m_fs.fileExistsAtPath(path, &kind.isDirectory) : true;
        if (!kind.isSymlink) kind.isDirectory = item->isDirectory;
      }
      break;
  }
  return kind;
}

bool FontCheckCtrl::enterSubdirectory(const platform::FileHandle& parent, const std::string& name,
                                      const std::string& path, bool isSymlink, bool rootVolume,
                                      SearchProgressFunc progress, void* context) {
  // Symbolic links are never followed into directories.
  if (isSymlink) return true;
  if (rootVolume && contains(path, kVolumesFolder)) return true;
  for (const char* word : kExcludedWords)
    if (contains(path, word)) return true;
  // Another mount is walked by itself when it is a kept volume, and not at all otherwise.
  if (m_mountPoints.count(path) != 0) return true;
  for (const char* tree : kSystemTrees)
    if (path == tree) return true;

  if (m_folderCnt % kProgressInterval == 0) {
    if (progress != nullptr && progress(path, context)) return false;
    m_folderCnt = 0;
  }
  if (!searchFolder(&parent, name, path, rootVolume, progress, context)) return false;
  ++m_folderCnt;
  return true;
}

bool FontCheckCtrl::examineFile(const platform::FileHandle& folder, const std::string& dir, const std::string& name,
                                const std::string& path) {
  if (longerThan(name, kFileNameLengthLimit)) return false;
  bool recorded = false;

  if (contains(name, ".otf") && contains(name, kFamilyPrefix)) {
    // Only names that can be targets are normalised; an ill-formed name is none.
    const std::optional<std::string> nfkcName = platform::toNFKC(name);
    const FontInfo* source = nfkcName ? IsUpdateFont(*nfkcName, path) : nullptr;
    // A link named like a target is followed once, here, to its real file; from then on
    // that file's folder is the one opened.
    const std::optional<std::string> realPath = source != nullptr ? m_fs.realPath(path) : std::nullopt;
    // Reading anything but a regular file (a FIFO, a device) could block or harm, and a file
    // too large for the engine to take would be read in whole for nothing; so the file the
    // name resolves to is asked first.
    bool readable = false;
    if (realPath) {
      const std::optional<platform::FileAttributes> attributes = m_fs.attributesOfItemAtPath(*realPath);
      readable = attributes && attributes->isRegular && attributes->size <= kMaxCandidateSize;
    }
    if (readable) {
      // The same file met again (a bind mount, a link to a target) is revised once only.
      TargetKey key = targetKey(*realPath);
      const std::optional<std::string> fullPath = storedPath(path);
      if (fullPath && m_targetKeys.count(key) == 0) {
        uint64_t version = 0;
        const bool identified = identification::identifyFontFile(m_fs, *realPath, *source, &version);
        if (!identified) {
          outOfMemoryIfSo(m_fs);
          m_incomplete = m_incomplete || outOfDescriptors(m_fs);
        }
        if (identified) {
          FontInfo target;
          target.setString(FontInfo::kFullPath, *fullPath);
          target.setNumber(FontInfo::kVersion, static_cast<uint32_t>(version));
          target.setString(FontInfo::kRealPath, *realPath);
          // A file listed in this folder was found in it, whatever its path reaches by now (a
          // folder renamed in its place, a file system mounted over it since the listing).
          const std::optional<platform::FileAttributes> entry = m_fs.attributesAt(folder, name);
          if (entry && !entry->isSymlink && folder.attributes().inode != 0) {
            target.setString(FontInfo::kFolderId,
                             FontInfo::folderId(folder.attributes().device, folder.attributes().inode));
            recorded = true;
          } else if (std::get<0>(key) != 0 || std::get<1>(key) != 0) {
            target.setString(FontInfo::kFolderId, FontInfo::folderId(std::get<0>(key), std::get<1>(key)));
            // The real file's folder, reached through a link, is held as well.
            const size_t slash = realPath->rfind('/');
            std::optional<platform::FileHandle> real = m_fs.openFolder(slash == 0 ? "/" : realPath->substr(0, slash));
            if (real && real->attributes().device == std::get<0>(key) && real->attributes().inode == std::get<1>(key))
              holdFolder(std::move(*real));
          }
          m_OpenTypeFontArray.push_back(std::move(target));
          m_targetKeys.insert(std::move(key));
        }
      }
    }
  }

  if (containsFolders(dir, kCacheFolderMarker)) {
    for (const TableField& id : DeleteCacheIdTable) {
      if (contains(name, std::string_view(id, ::strnlen(id, kTableFieldSize)))) {
        m_DeleteCacheFileArray.push_back(path);
        m_cacheItems.push_back({folder.attributes(), m_fs.attributesAt(folder, name).value_or(platform::FileAttributes{})});
        recorded = true;
        break;
      }
    }
  }
  return recorded;
}

FontCheckCtrl::TargetKey FontCheckCtrl::targetKey(const std::string& realPath) {
  const size_t slash = realPath.rfind('/');
  const std::string folder = slash == 0 ? "/" : realPath.substr(0, slash);
  const std::string name = realPath.substr(slash + 1);
  if (const std::optional<platform::FileAttributes> attributes = m_fs.attributesOfItemAtPath(folder))
    return {attributes->device, attributes->inode, name};
  // Without the folder's identity, its resolved path has to do; no inode is 0.
  return {0, 0, realPath};
}

const FontInfo* FontCheckCtrl::IsUpdateFont(const std::string& nfkcName, const std::string& /*path*/) {
  for (const FontInfo& source : m_UpdateSrcFontArray)
    if (source.getString(FontInfo::kFontFile) == nfkcName) return &source;
  return nullptr;
}

uint32_t FontCheckCtrl::getDeleteCacheFileCount() const {
  return static_cast<uint32_t>(m_DeleteCacheFileArray.size());
}

std::string FontCheckCtrl::getDeleteCacheFile(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_DeleteCacheFileArray.size()) return {};
  return m_DeleteCacheFileArray[static_cast<size_t>(index)];
}

void FontCheckCtrl::removeLeftovers() {
  // One verdict a font (its folder and name), however many siblings lie beside it: each
  // would read it whole again.
  std::map<TargetKey, bool> whole;
  for (const Leftover& leftover : m_leftovers) {
    const std::optional<platform::FileHandle> folder = m_fs.openFolder(leftover.folder);
    if (!folder || !folder->isSameItem(leftover.folderItem)) continue;
    const TargetKey key{leftover.folderItem.device, leftover.folderItem.inode,
                        FontReplacement::siblingOf(leftover.name).value_or("")};
    FontReplacement::removeIfLeftover(m_fs, *folder, leftover.name, [&](const platform::FileHandle& font) {
      if (const auto known = whole.find(key); known != whole.end()) return known->second;
      const std::optional<platform::ByteBuffer> bytes = m_fs.readWholeBuffer(font);
      return whole[key] = bytes && sfnt::isWholeFont(*bytes);
    });
  }
  m_leftovers.clear();
}

bool FontCheckCtrl::deleteCacheFile(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_cacheItems.size()) return false;
  const std::string& path = m_DeleteCacheFileArray[static_cast<size_t>(index)];
  const CacheItem& seen = m_cacheItems[static_cast<size_t>(index)];
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string name = path.substr(slash + 1);
  const std::optional<platform::FileHandle> folder = m_fs.openFolder(path.substr(0, slash));
  if (!folder || !folder->isSameItem(seen.folder)) return false;
  const std::optional<platform::FileAttributes> file = m_fs.attributesAt(*folder, name);
  if (!file || !file->isRegular || !seen.file.isRegular || file->device != seen.file.device ||
      file->inode != seen.file.inode)
    return false;
  // Another user's file is not this run's to delete, whoever may.
  if (file->uid != ::geteuid()) return false;
  return m_fs.removeAt(*folder, name);
}
