/*
 * Answers one requested font path at a time: the path is checked, the file is matched against the
 * update sources taken at construction, and a match is handed to the engine's update. Each stage
 * returns early with its own result code, so a later stage sees a path that passed the earlier
 * ones. The same inventory serves identification and update. refuseResourceFolder stands apart: it
 * has to run before a HelperRun is made, because the constructor already takes the inventory.
 */
#include "sysfonts/HelperRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "opentype/OpenTypeManager.h"
#include "platform/FontInfo.h"
#include "platform/Unicode.h"
#include "sysfonts/SystemFontPath.h"

namespace sysfonts {

namespace {

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Mode 0644 or 0755 passes; 0664 is refused whoever owns the file.
bool ownedSafely(const struct stat& st, uid_t owner) {
  return (st.st_uid == owner || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

HelperRun::HelperRun(platform::FileSystem& fs, platform::SystemServices& system, std::vector<std::string> folders,
                     uid_t caller)
    : m_fs(fs), m_system(system), m_folders(std::move(folders)), m_caller(caller), m_sources(fs) {
  m_sources.checkUpdateFontFile();
}

HelperAnswer HelperRun::revise(const std::string& path) {
  if (std::string why = refuseSystemFontPath(path, m_folders, m_caller); !why.empty()) return {UPDATE_ERR_ACCESS, why};

  // The font is identified here again, as the scan would: by its file name against the
  // update sources, then by its version and full name.
  const std::optional<std::string> name = platform::toNFKC(lastComponent(path));
  const FontInfo* source = name ? m_sources.IsUpdateFont(*name, path) : nullptr;
  if (source == nullptr) return {UPDATE_ERR_READ_FONT, path + ": not one of the fonts this program revises"};
  uint64_t version = 0;
  {
    OpenTypeManager identification(m_fs);
    if (!identification.checkOpenTypeVersion(path, *source, &version))
      return {UPDATE_ERR_READ_FONT, path + ": not a copy of " + source->getString(FontInfo::kFontFile).value_or("")};
  }
  // The update finds the source by the name as the search stores it (in NFKC); the file
  // itself is read and replaced under its own name.
  FontInfo target;
  // The folder part keeps its bytes and the last component alone takes its NFKC form.
  target.setString(FontInfo::kFullPath, path.substr(0, path.size() - lastComponent(path).size()) + *name);
  target.setString(FontInfo::kRealPath, path);
  target.setNumber(FontInfo::kVersion, static_cast<uint32_t>(version));
  OpenTypeManager manager(m_fs, &m_sources, m_system);
  const UpdateResult result = manager.updateOpenTypeDiff(target, nullptr, nullptr, 1, 0);
  return {result, result == UPDATE_SUCCESS ? std::string() : path};
}

std::string refuseResourceFolder(const std::string& dir, uid_t owner) {
  if (dir.empty()) return "no Resources folder beside the helper";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dir + ": cannot be opened";
  // closedir closes fd too, so fd is closed by hand just where fdopendir failed, and it stays
  // usable below while the listing lives.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), &::closedir);
  if (!listing) {
    ::close(fd);
    return dir + ": cannot be listed";
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !ownedSafely(st, owner)) return dir + ": may be changed by another user";
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A link is judged itself, not its target; Linux gives links mode 0777, so a symbolic link is
    // refused here.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !ownedSafely(st, owner))
      return dir + "/" + name + ": may be changed by another user";
  }
  return {};
}

}  // namespace sysfonts
