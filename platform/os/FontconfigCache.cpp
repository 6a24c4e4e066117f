#include "platform/os/FontconfigCache.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

namespace platform {

namespace {

struct ConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The configured font folders, each as written and with its links resolved.
std::set<std::string> configuredFolders(FcConfig* config) {
  std::set<std::string> folders;
  FcStrList* list = FcConfigGetFontDirs(config);
  if (list == nullptr) return folders;
  while (FcChar8* dir = FcStrListNext(list)) {
    const std::string folder = withoutTrailingSlashes(reinterpret_cast<const char*>(dir));
    folders.insert(folder);
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) != nullptr) folders.insert(resolved);
  }
  FcStrListDone(list);
  return folders;
}

bool covered(const std::string& folder, const std::set<std::string>& roots) {
  for (const std::string& root : roots) {
    if (folder == root || (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                           (root == "/" || folder[root.size()] == '/'))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void keepRootToSystemFontconfig() {
  if (::geteuid() == 0) FcConfigEnableHome(FcFalse);
}

size_t FontconfigCache::refreshFolders(const std::vector<std::string>& folders) {
  // A configuration of our own, without building the font set: the program's current one
  // (which the toolkit uses) is left as it is.
  // Root takes the system's configuration only, as the helper's fc-cache (started without an
  // environment) does.
  keepRootToSystemFontconfig();
  std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfig());
  if (!config) return 0;
  const std::set<std::string> roots = configuredFolders(config.get());
  std::set<std::string> done;
  size_t refreshed = 0;
  for (const std::string& given : folders) {
    const std::string folder = withoutTrailingSlashes(given);
    if (folder.empty() || !done.insert(folder).second || !covered(folder, roots)) continue;
    // Forced: a file replaced within the same second leaves the folder's time as it was.
    FcCache* cache = FcDirCacheRead(reinterpret_cast<const FcChar8*>(folder.c_str()), FcTrue, config.get());
    if (cache == nullptr) continue;
    FcDirCacheUnload(cache);
    ++refreshed;
  }
  return refreshed;
}

}  // namespace platform
