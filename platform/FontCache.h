#pragma once
// The system's cache of installed fonts (fontconfig's on Linux). After a run has replaced font
// files, the folders that changed are rescanned, so that programs started afterwards see the
// revised fonts without waiting for a restart or for the cache to notice by itself.

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class FontCacheService {
 public:
  virtual ~FontCacheService() = default;
  // Rescans each folder that the cache covers and passes over the others; answers how many
  // were rescanned. A failure is not an error of the run: the cache then finds the change
  // itself, later.
  virtual size_t refreshFolders(const std::vector<std::string>& folders) = 0;
};

}  // namespace platform
