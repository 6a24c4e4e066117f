#pragma once
// The font cache service on fontconfig: each changed folder that lies in (or below) one of
// fontconfig's configured font folders is rescanned and its cache file written anew, as
// `fc-cache --force DIR` does; folders fontconfig does not cover (a sandbox volume) are left
// alone, so that no cache file is written for them.

#include "platform/FontCache.h"

namespace platform {

// Root reads no fontconfig configuration from a home folder from here on, the toolkit neither:
// a user's HOME kept by sudo -E would bring in that user's fonts.conf, and fontconfig would
// write its cache files as root into the cache folders named there. Called before the
// toolkit starts; nothing for another user.
void keepRootToSystemFontconfig();

class FontconfigCache final : public FontCacheService {
 public:
  size_t refreshFolders(const std::vector<std::string>& folders) override;
};

}  // namespace platform
