// libFuzzer target: the <dir> entries of /etc/fonts/fonts.conf, which give the privileged
// helper the folders it may revise fonts in besides the built-in ones. Every folder given is
// absolute, outside the home folders and given once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sysfonts/SystemFontFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> folders =
      sysfonts::fontsConfFolders(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& folder : folders)
    if (folder.empty() || folder[0] != '/' || sysfonts::isBelowHomeFolder(folder)) std::abort();
  if (std::set<std::string>(folders.begin(), folders.end()).size() != folders.size()) std::abort();
  return 0;
}
