/*
 * Reads and writes whole files by path, finds resource files, answers questions about mounts and
 * lists folders. Reads open through openForReading, which turns away devices and oversized files,
 * and then go to the shared readers in linux_support. A failing method stores an errno value
 * through fail() or in m_lastError and answers false or nullopt. Mount queries read the kernel's
 * table again on each call through readFile, so their failures show up in lastError() the same
 * way.
 */
#include "platform/LinuxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "platform/LinuxSupport.h"
#include "platform/MountInfo.h"

namespace platform {

namespace {

// Follows symbolic links, so a link to a folder counts; a path that cannot be examined counts as
// no folder.
bool isDirectoryAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string executablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. On failure the
  // empty path holds no slash, and defaultResourceDirectory then answers empty too.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

// Some file systems leave d_type unset. Unknown keeps that case apart from Other, which stands for
// sockets, pipes and devices.
EntryType entryType(unsigned char dtype) {
  switch (dtype) {
    case DT_DIR: return EntryType::Directory;
    case DT_REG: return EntryType::Regular;
    case DT_LNK: return EntryType::Symlink;
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
  }
}

// closedir also closes the descriptor that fdopendir took over, so listFolder must not close it
// again once the stream exists.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

LinuxFileSystem::LinuxFileSystem() : m_resourceDir(defaultResourceDirectory(executablePath())) {}

std::string LinuxFileSystem::defaultResourceDirectory(const std::string& executable) {
  // For "/opt/app/bin/tool" this tries "/opt/app/bin/Resources", then
  // "/opt/app/bin/../share/font-reviser/Resources". A program directly in "/" leaves dir empty,
  // which gives "/Resources".
  const size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string dir = executable.substr(0, slash);
  for (const std::string& candidate : {dir + "/Resources", dir + "/../share/font-reviser/Resources"})
    if (isDirectoryAt(candidate)) return candidate;
  return {};
}

// Built on the first call; callers share the one instance, and with it the resource folder and the
// last error.
FileSystem& systemFileSystem() {
  static LinuxFileSystem fs;
  return fs;
}

namespace {

// Opened without waiting, so that a FIFO nobody writes to cannot block the caller for good
// (it reads as empty); a device is no file to read whole (/dev/zero never ends), and a
// regular file larger than anything this program reads is refused before a byte is read.
int openForReading(const std::string& path, struct stat* st, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  // For a device fstat has succeeded and errno says nothing, hence the explicit EINVAL. The code
  // is taken before close, which may change errno. A directory passes this test and fails at its
  // first read with EISDIR.
  if (::fstat(fd, st) != 0 || S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode)) {
    *err = S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) ? EINVAL : errno;
    ::close(fd);
    return -1;
  }
  // Only a regular file's st_size is compared here; a pipe meets the same limit in readToEnd while
  // its buffer grows.
  if (S_ISREG(st->st_mode) && static_cast<uint64_t>(st->st_size) > kLargestFile) {
    ::close(fd);
    *err = EFBIG;
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<ByteBuffer> LinuxFileSystem::readFont(const std::string& path, ReadFollower* follower) {
  struct stat st {};
  int err = 0;
  const int fd = openForReading(path, &st, &err);
  if (fd < 0) {
    fail(err);
    return std::nullopt;
  }
  // A pipe with a writer is then read as usual.
  if (S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  // A follower is told of a regular file as it is read; of a pipe, which has no size to read
  // into, once it is read whole.
  std::optional<ByteBuffer> data = follower != nullptr && S_ISREG(st.st_mode)
                                       ? linux_support::readRegularInto(fd, size, follower, &err)
                                       : linux_support::readToEnd<ByteBuffer>(fd, size, &err);
  ::close(fd);
  if (!data) {
    fail(err);
    return std::nullopt;
  }
  // The pipe's follower hears begin and then filled, in that order, after a successful read; a
  // failed one has returned above without telling it anything. For regular files readRegularInto
  // has already made these calls.
  if (follower != nullptr && !S_ISREG(st.st_mode)) {
    follower->begin(*data);
    follower->filled(data->size());
  }
  return data;
}

std::optional<ByteBuffer> LinuxFileSystem::readFileBuffer(const std::string& path) { return readFont(path, nullptr); }

std::optional<ByteBuffer> LinuxFileSystem::readFileBufferFollowed(const std::string& path, ReadFollower& follower) {
  return readFont(path, &follower);
}

std::optional<std::vector<uint8_t>> LinuxFileSystem::readFile(const std::string& path) {
  struct stat st {};
  int err = 0;
  const int fd = openForReading(path, &st, &err);
  if (fd < 0) {
    fail(err);
    return std::nullopt;
  }
  // A pipe with a writer is then read as usual.
  if (S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The size is only a first guess: files under /proc, such as the mount table, are regular files
  // of size 0, so reading goes on until read returns 0.
  auto data = linux_support::readToEnd<std::vector<uint8_t>>(
      fd, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0, &err);
  ::close(fd);
  if (!data) fail(err);
  return data;
}

bool LinuxFileSystem::writeFile(const std::string& path, std::span<const uint8_t> data, WriteMode mode) {
  // O_NOFOLLOW refuses a symbolic link at the last component, so the data cannot land in the file
  // it points to.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (mode == WriteMode::CreateExclusive) flags |= O_EXCL;
  if (mode == WriteMode::Replace) flags |= O_TRUNC;
  // The umask still narrows 0666; the other two modes create files for their owner alone.
  mode_t perms = (mode == WriteMode::Replace) ? 0666 : 0600;
  int fd = ::open(path.c_str(), flags, perms);
  if (fd < 0) return fail(errno);
  // This mode opens with neither O_EXCL nor O_TRUNC, so an existing file is still intact here, and
  // one with content is refused as if the name were taken.
  if (mode == WriteMode::CreateOrFillEmpty) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
      ::close(fd);
      return fail(EEXIST);
    }
  }
  size_t done = 0;
  // write may take less than it was offered: if 4 of 10 bytes go out, the next round offers the 6
  // from offset 4. Empty data skips the loop and leaves an empty file.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems, NFS among them, report a failed write only at close, so success is not told
  // before it.
  if (::close(fd) != 0) return fail(errno);
  return true;
}

// ---- Resources, volumes and directory walking ---------------------------------------

std::optional<std::string> LinuxFileSystem::pathForResource(const std::string& base, const std::string& type) {
  // A resource is a file directly inside the folder; a name cannot lead out of it.
  const auto plainName = [](const std::string& s) {
    // A NUL is refused because c_str() would end the path there and a different file would be
    // looked up.
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
  };
  if (m_resourceDir.empty() || !plainName(base) || !plainName(type)) {
    m_lastError = ENOENT;
    return std::nullopt;
  }
  // A relative folder is resolved against the working directory at the time of the call, so the
  // answer stays usable after a later chdir.
  std::string dir = m_resourceDir;
  if (!dir.starts_with('/')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      fail(errno);
      return std::nullopt;
    }
    dir = std::string(cwd) + "/" + dir;
  }
  std::string path = dir + "/" + base + "." + type;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  // stat has followed links, so a link to a regular file is accepted. Anything else gets EISDIR, a
  // pipe or device included.
  if (!S_ISREG(st.st_mode)) {
    fail(EISDIR);
    return std::nullopt;
  }
  return path;
}

namespace {

std::optional<std::vector<MountEntry>> readMountTable(FileSystem& fs) {
  auto text = fs.readFile(kMountInfoPath);
  if (!text) return std::nullopt;
  return parseMountInfo(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

}  // namespace

std::vector<std::string> LinuxFileSystem::mountedLocalVolumePaths() {
  auto mounts = readMountTable(*this);
  // With the table unreadable the root still stands in as the one volume, while lastError() holds
  // the reason.
  if (!mounts) return {"/"};
  std::vector<std::string> volumes;
  // Files bind-mounted over files (containers do this with /etc/hosts) are no volumes.
  for (std::string& path : localVolumePaths(*mounts))
    if (path == "/" || isDirectoryAt(path)) volumes.push_back(std::move(path));
  return volumes;
}

std::optional<VolumeInfo> LinuxFileSystem::getFileSystemInfoForPath(const std::string& path) {
  auto mounts = readMountTable(*this);
  if (!mounts) return std::nullopt;
  // Points into *mounts, which therefore has to live until info has been filled.
  const MountEntry* mount = mountForPath(*mounts, path);
  if (mount == nullptr) {
    m_lastError = ENOENT;
    return std::nullopt;
  }
  VolumeInfo info;
  info.removable = isRemovableMount(*mount);
  info.writable = !isReadOnlyMount(*mount);
  info.unmountable = isUnmountableMountPoint(mount->mountPoint) || isUserAttachedMount(*mount, ::geteuid());
  info.description = mount->source;
  info.type = mount->fsType;
  return info;
}

// Lists each entry of the table unfiltered; an unreadable table gives an empty list.
std::vector<std::string> LinuxFileSystem::mountPointPaths() {
  std::vector<std::string> paths;
  if (auto mounts = readMountTable(*this))
    for (MountEntry& entry : *mounts) paths.push_back(std::move(entry.mountPoint));
  return paths;
}

std::optional<std::vector<DirEntry>> LinuxFileSystem::contentsOfDirectoryAtPath(const std::string& path) {
  linux_support::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) {
    fail(errno);
    return std::nullopt;
  }
  auto entries = linux_support::listFolder(fd.get());
  if (!entries) fail(errno);
  return entries;
}

namespace linux_support {

int linkUnnamedFile(int fd, int dirfd, const char* name) {
  // Returns 0 or the errno value itself, not -1. An answer such as EEXIST is final and skips the
  // second attempt.
  if (::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
  // Without CAP_DAC_READ_SEARCH the kernel takes an unnamed file through /proc instead.
  if (errno != ENOENT && errno != EPERM) return errno;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // The /proc entry is itself a link; without AT_SYMLINK_FOLLOW the call would try to link that
  // entry instead of the open file.
  return ::linkat(AT_FDCWD, self, dirfd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The duplicate shares its read position with the caller's descriptor, so without the rewind a
// second listing of a held folder would start where the first one ended. The caller's descriptor
// stays open.
std::optional<std::vector<DirEntry>> listFolder(int fd) {
  // A descriptor of its own for the stream, which closes it; the listing starts at the top.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
  if (!dir) {
    const int err = errno;
    ::close(own);
    errno = err;
    return std::nullopt;
  }
  ::rewinddir(dir.get());
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call. An error drops the partial list.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const char* name = entry->d_name;
    // Skips exactly "." and ".."; names such as ".fonts" or "..x" are kept.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entries.push_back(DirEntry{name, entryType(entry->d_type)});
  }
  return entries;
}

}  // namespace linux_support

// A dangling link counts as absent, since stat follows it. *isDirectory is written only on
// success.
bool LinuxFileSystem::fileExistsAtPath(const std::string& path, bool* isDirectory) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

// Gives the link's text as stored; a relative target is not resolved against the link's folder.
std::optional<std::string> LinuxFileSystem::destinationOfSymbolicLinkAtPath(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) {
    fail(errno);
    return std::nullopt;
  }
  if (static_cast<size_t>(n) == sizeof buffer) {  // cannot tell whether it was cut short
    fail(ENAMETOOLONG);
    return std::nullopt;
  }
  return std::string(buffer, static_cast<size_t>(n));
}

// Each component has to exist, or realpath fails and its errno is kept.
std::optional<std::string> LinuxFileSystem::realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    fail(errno);
    return std::nullopt;
  }
  return std::string(buffer);
}

}  // namespace platform
