#pragma once
// The privileged helper's check of a path handed over by the unprivileged wizard: only a
// regular file below a system font folder, reached without a symbolic link, through folders
// that no other user may change under it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace sysfonts {

// Empty when `path` may be revised as root; else why it is refused. `path` must be absolute
// and already resolved (the wizard sends the file the scan resolved), lie below one of
// `folders`, and every folder from that system folder down to the file must belong to root
// and be writable by nobody else (the group may write when it is root's or the staff group,
// as Debian's /usr/local does); the file must be a regular file that belongs to root or to
// `caller`, the user who asked: another user's font is never touched.
std::string refuseSystemFontPath(const std::string& path, const std::vector<std::string>& folders, uid_t caller);

}  // namespace sysfonts
