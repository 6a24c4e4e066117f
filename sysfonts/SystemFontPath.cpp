/*
 * Decides whether a path may be revised as root, answering an empty string for yes and a reason
 * for no. The text of the path is judged first, then realpath must give it back unchanged, and
 * last the folders are walked by descriptor from the system folder down to the file. A folder is
 * judged through its open descriptor before anything below it is opened, so renaming a folder in
 * the meantime cannot swap another one in. Nothing is kept between calls.
 */
#include "sysfonts/SystemFontPath.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sysfonts/SystemFontFolders.h"

namespace sysfonts {

namespace {

// Owns one descriptor, with -1 for none. Move assignment swaps, so the descriptor held before
// passes to the source and closes when that goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Empty when realpath fails; errno then still tells why, and refuseSystemFontPath puts it into its
// message.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Where no staff group exists, only gid 0 passes.
bool trustedGroup(gid_t gid) {
  if (gid == 0) return true;
  const group* staff = ::getgrnam("staff");
  return staff != nullptr && staff->gr_gid == gid;
}

// Empty when the folder held belongs to root and no one else may change what it holds.
std::string refuseFolder(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return name + ": cannot be read: " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return name + ": is not a folder";
  if (st.st_uid != 0) return name + ": the folder belongs to another user";
  if ((st.st_mode & S_IWOTH) != 0) return name + ": the folder may be changed by every user";
  if ((st.st_mode & S_IWGRP) != 0 && !trustedGroup(st.st_gid)) return name + ": the folder may be changed by its group";
  return {};
}

}  // namespace

std::string refuseSystemFontPath(const std::string& path, const std::vector<std::string>& folders, uid_t caller) {
  if (path.empty() || path[0] != '/') return path + ": not an absolute path";
  if (path.size() >= PATH_MAX) return "the path is too long";
  if (path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
      path.find("/../") != std::string::npos || path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."))
    return path + ": not a plain path";
  // The system folder it lies below, as resolved as the path itself must be.
  std::string base;
  for (const std::string& folder : folders) {
    const std::string real = resolved(folder);
    // "/" is skipped because every absolute path would lie below it. When several folders match,
    // the last one in the list becomes the base and the walk starts there.
    if (!real.empty() && real != "/" && isBelowAnyFolder(path, {real})) base = real;
  }
  if (base.empty()) return path + ": not below a system font folder";
  const std::string real = resolved(path);
  if (real.empty()) return path + ": cannot be resolved: " + std::strerror(errno);
  // A link anywhere in the path makes the resolved text differ; where it ends up only chooses the
  // message.
  if (real != path) {
    return isBelowAnyFolder(real, {base}) ? path + ": a symbolic link on the way"
                                          : path + ": a symbolic link out of the system font folders";
  }

  // Walk down from the system folder by descriptors, never following a link, so that what is
  // checked is what is reached.
  Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return base + ": cannot be opened: " + std::strerror(errno);
  if (std::string why = refuseFolder(dir.get(), base); !why.empty()) return why;
  std::string reached = base;
  // Skips the slash after the base: "/usr/share/fonts" has 16 characters, so in
  // "/usr/share/fonts/a/b.otf" the first component starts at 17.
  size_t start = base.size() + 1;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == "..") return path + ": not a plain path";
    reached += "/" + component;
    if (slash == std::string::npos) {
      // The type is known only after the open, so O_NONBLOCK keeps a FIFO from waiting for a
      // writer and O_NOCTTY keeps a terminal from becoming the controlling one.
      Fd file(::openat(dir.get(), component.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (file.get() < 0) {
        return errno == ELOOP ? path + ": a symbolic link" : path + ": cannot be opened: " + std::strerror(errno);
      }
      struct stat st {};
      if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return path + ": not a regular file";
      if (st.st_uid != 0 && st.st_uid != caller) return path + ": the font belongs to another user";
      return {};
    }
    Fd next(::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return reached + ": cannot be opened as a folder: " + std::strerror(errno);
    if (std::string why = refuseFolder(next.get(), reached); !why.empty()) return why;
    dir = std::move(next);
    start = slash + 1;
  }
}

}  // namespace sysfonts
