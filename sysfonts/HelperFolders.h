#pragma once
// The folders this build of the helper revises in. The package's helper answers the system
// font folders; a test build of it (compiled with FR_TEST_SYSTEM_FONT_DIRS, a ":"-separated
// list) answers those test folders instead, and nothing at run time can change either.

#include <string>
#include <vector>

namespace sysfonts {
std::vector<std::string> helperFontFolders();
}
