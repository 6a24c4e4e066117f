// The write side of the Linux file service: attributes, type and creator codes, deletability,
// removal and the private temporary folder (the held operations are in LinuxFileSystemHeld.cpp).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/AppleDouble.h"
#include "platform/LinuxFileSystem.h"
#include "platform/LinuxSupport.h"
#include "platform/Path.h"

namespace platform {
namespace {

using linux_support::Fd;
using linux_support::isNotSupported;

constexpr const char* kPrivateDirName = "font-reviser";


// Immutable or append-only (chattr +i / +a): neither the file nor, for a folder, its
// entries may be unlinked, whatever the permissions say. Unknown on file systems without
// these flags.
bool hasUndeletableFlags(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// A folder of this user only: a real directory (not a link), owned by us, mode 0700.
bool isPrivateDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The private folder of this user below a shared base folder: one of a fixed name, where
// the next run finds (and removes) what a killed run left; else, when someone else took that
// name, one made with mkdtemp by this process, removed at exit when empty.
class PrivateDirectories {
 public:
  ~PrivateDirectories() {
    for (auto& [base, dir] : m_dirs) ::rmdir(dir.c_str());
  }
  std::optional<std::string> under(const std::string& base, int* err) {
    const std::string fixed = base + "/" + kPrivateDirName + "-" + std::to_string(::geteuid());
    if ((::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) && isPrivateDirectory(fixed)) return fixed;
    std::lock_guard lock(m_mutex);
    auto it = m_dirs.find(base);
    if (it != m_dirs.end() && isPrivateDirectory(it->second)) return it->second;
    std::string templ = base + "/" + kPrivateDirName + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      *err = errno;
      return std::nullopt;
    }
    m_dirs[base] = templ;
    return templ;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_dirs;
};

PrivateDirectories& privateDirectories() {
  static PrivateDirectories dirs;
  return dirs;
}

// The folder named by the variable, its symbolic links resolved (the update opens its
// temporary folder without following any).
std::optional<std::string> absoluteDirectoryFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(value, resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

std::optional<FileAttributes> LinuxFileSystem::attributesOfItemAtPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return linux_support::attributesOf(st);
}

bool LinuxFileSystem::setPosixPermissions(const std::string& path, uint32_t permissions) {
  // A symbolic link at the path is refused, never followed.
  if (::fchmodat(AT_FDCWD, path.c_str(), permissions & 07777, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  return true;
}

bool LinuxFileSystem::setTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) {
  // The l-variants act on the item itself: a symbolic link is never followed (Linux refuses
  // user attributes on links).
  const char* attribute = appledouble::kMetadataAttribute;
  const int err = linux_support::setCodesInMetadata(
      [&](void* buffer, size_t size) { return ::lgetxattr(path.c_str(), attribute, buffer, size); },
      [&](const void* value, size_t size) { return ::lsetxattr(path.c_str(), attribute, value, size, 0); }, type,
      creator);
  if (err == 0) return true;
  if (!isNotSupported(err)) return fail(err);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (!appledouble::writeCompanionCodes(path, type, creator)) return fail(errno);
  return true;
}

std::optional<std::pair<uint32_t, uint32_t>> LinuxFileSystem::typeAndCreator(const std::string& path) {
  std::vector<uint8_t> record(appledouble::kMetadataSize);
  ssize_t n = ::lgetxattr(path.c_str(), appledouble::kMetadataAttribute, record.data(), record.size());
  if (n < 0 && errno == ERANGE) {
    ssize_t size = ::lgetxattr(path.c_str(), appledouble::kMetadataAttribute, nullptr, 0);
    if (size > 0) {
      record.resize(static_cast<size_t>(size));
      n = ::lgetxattr(path.c_str(), appledouble::kMetadataAttribute, record.data(), record.size());
    }
  }
  if (n >= 0) {
    record.resize(static_cast<size_t>(n));
    auto codes = appledouble::readCodes(record);
    if (!codes) fail(EINVAL);
    return codes;
  }
  int err = errno;
  if (err != ENODATA && !isNotSupported(err)) {
    fail(err);
    return std::nullopt;
  }
  auto codes = appledouble::readCompanionCodes(path);
  if (!codes) fail(errno);
  return codes;
}

bool LinuxFileSystem::isDeletableFileAtPath(const std::string& path) {
  const std::string parent = deletingLastPathComponent(path);
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return fail(errno);
  const size_t slash = path.rfind('/');
  const int err = linux_support::deletableIn(dir.get(), slash == std::string::npos ? path : path.substr(slash + 1));
  return err == 0 || fail(err);
}

bool LinuxFileSystem::removeItemAtPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(errno);
  // A folder is removed only when empty: nothing is ever deleted recursively here.
  if (S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) != 0 : ::unlink(path.c_str()) != 0) return fail(errno);
  // The AppleDouble companion goes with its file, as on macOS.
  const std::string companion = appledouble::companionPath(path);
  if (!S_ISDIR(st.st_mode) && !companion.empty() && appledouble::isCompanionFile(companion))
    ::unlink(companion.c_str());
  return true;
}

std::optional<std::string> LinuxFileSystem::temporaryDirectory() {
  // $XDG_RUNTIME_DIR is this user's own (0700, cleared at logout) when it is a real folder
  // owned by us; a fixed folder of ours below it is then safe to reuse.
  if (auto runtime = absoluteDirectoryFromEnv("XDG_RUNTIME_DIR"); runtime && isPrivateDirectory(*runtime)) {
    const std::string dir = *runtime + "/" + kPrivateDirName;
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
      if (isPrivateDirectory(dir)) return dir;
    }
  }
  // Elsewhere the folders are shared: a private folder of our own (0700).
  std::string base = "/tmp";
  if (auto tmp = absoluteDirectoryFromEnv("TMPDIR")) {
    struct stat st {};
    if (::stat(tmp->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) base = *tmp;
  }
  int err = 0;
  auto dir = privateDirectories().under(base, &err);
  if (!dir) fail(err);
  return dir;
}

namespace linux_support {

FileAttributes attributesOf(const struct stat& st) {
  FileAttributes a;
  a.posixPermissions = st.st_mode & 07777;
  a.device = st.st_dev;
  a.inode = st.st_ino;
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  a.size = static_cast<uint64_t>(st.st_size);
  a.linkCount = st.st_nlink;
  a.isDirectory = S_ISDIR(st.st_mode);
  a.isRegular = S_ISREG(st.st_mode);
  a.isSymlink = S_ISLNK(st.st_mode);
  return a;
}

int deletableIn(int dirfd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  struct stat dir {};
  if (::fstat(dirfd, &dir) != 0) return errno;
  struct statvfs vfs {};
  if (::fstatvfs(dirfd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) return EROFS;
  // Unlinking needs write and search permission on the folder (effective ids, as the kernel).
  if (::faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  // Sticky folder: only the owner of the file or of the folder (or root) may unlink.
  const uid_t uid = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && uid != 0 && uid != st.st_uid && uid != dir.st_uid) return EPERM;
  if (!S_ISLNK(st.st_mode)) {
    Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.ok() && hasUndeletableFlags(fd.get())) return EPERM;
  }
  if (hasUndeletableFlags(dirfd)) return EPERM;
  return 0;
}

int setCodesInMetadata(const std::function<ssize_t(void*, size_t)>& get,
                       const std::function<int(const void*, size_t)>& set, uint32_t type, uint32_t creator) {
  std::vector<uint8_t> record;
  ssize_t n = get(nullptr, 0);
  int err = errno;
  if (n > 0) {
    record.resize(static_cast<size_t>(n));
    n = get(record.data(), record.size());
    err = errno;
    if (n >= 0) record.resize(static_cast<size_t>(n));
  }
  if (n < 0 && err != ENODATA) return err;
  // Keep the rest of an existing record (Finder flags, comment, dates); replace a broken one.
  const std::vector<uint8_t> found = record;
  if (n < 0 || !appledouble::writeCodes(record, type, creator)) record = appledouble::makeMetadataRecord(type, creator);
  // A record that already holds the codes is left as it is: writing it again needs write
  // permission on the file, which a read-only font no longer grants once its bits are set.
  if (n >= 0 && record == found) return 0;
  if (set(record.data(), record.size()) != 0) return errno;
  return 0;
}

}  // namespace linux_support
}  // namespace platform
