#pragma once
// The system font folders: where fonts installed for every user lie, which a desktop user
// may not write and the privileged helper may revise.

#include <string>
#include <string_view>
#include <vector>

namespace sysfonts {

inline constexpr const char* kBuiltInFolders[] = {"/usr/share/fonts", "/usr/local/share/fonts"};
inline constexpr const char* kFontsConf = "/etc/fonts/fonts.conf";

// Whether the absolute path lies in a home folder (/home, /root, /Users, or the home of a
// user account), where every user keeps fonts of their own.
bool isBelowHomeFolder(const std::string& path);

// The absolute <dir> entries of a fonts.conf text that are not below a home folder; entries
// with a prefix other than "default" (xdg, cwd, relative) and "~" entries are a user's.
std::vector<std::string> fontsConfFolders(std::string_view xml);

// The built-in folders followed by those of /etc/fonts/fonts.conf, each once.
std::vector<std::string> systemFontFolders();

// Whether `path` lies strictly below one of `folders` (a string test, nothing resolved).
bool isBelowAnyFolder(const std::string& path, const std::vector<std::string>& folders);

}  // namespace sysfonts
