/*
 * Chooses the helper's font folders at compile time: a fixed test list or the system's own.
 */
#include "sysfonts/HelperFolders.h"

#include "sysfonts/SystemFontFolders.h"

namespace sysfonts {

std::vector<std::string> helperFontFolders() {
#ifdef FR_TEST_SYSTEM_FONT_DIRS
  std::vector<std::string> folders;
  const std::string list = FR_TEST_SYSTEM_FONT_DIRS;
  for (size_t start = 0; start <= list.size();) {
    // Empty pieces are dropped, so "/a::/b:" gives /a and /b; the piece after the last colon ends
    // the loop.
    const size_t colon = list.find(':', start);
    const std::string folder = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty()) folders.push_back(folder);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return folders;
#else
  return systemFontFolders();
#endif
}

}  // namespace sysfonts
