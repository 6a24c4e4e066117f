#pragma once
// Small pieces shared by the Linux file-system services: a descriptor owner, the listing of
// an open folder, the AppleDouble metadata record of a file, deletability of a folder entry.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform::linux_support {

inline bool isNotSupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }
// Kernels and file systems without unnamed files (O_TMPFILE) answer one of these.
inline bool noUnnamedFiles(int err) { return err == EISDIR || err == ENOENT || err == EINVAL || isNotSupported(err); }
// A file system that cannot swap two names in one step (RENAME_EXCHANGE) answers one of these.
inline bool noExchange(int err) { return err == EINVAL || err == ENOSYS || isNotSupported(err); }
// For a program's start: a file-size limit (ulimit -f) below what is written then fails the
// write (EFBIG), which is answered as any failed write is; its signal, SIGXFSZ, would end the
// process before any answer.
inline void answerFileSizeLimitAsAFailedWrite() { ::signal(SIGXFSZ, SIG_IGN); }

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes now and answers whether close succeeded (a delayed write error shows here).
  bool close() { return ::close(release()) == 0; }

 private:
  int m_fd;
};

// The entries of the folder open at `fd` (which is left open); errno set on failure.
std::optional<std::vector<DirEntry>> listFolder(int fd);

// The folder at the absolute `path` opened read-only with no symbolic link followed in any
// component, one component at a time (what the kernel's openat2 RESOLVE_NO_SYMLINKS does,
// where it lacks it): a descriptor, or -1 with errno set.
int openFolderByComponents(const std::string& path);

// `fd` read from where it stands to its end straight into one buffer (no bounce buffer): room
// for `size` bytes (a regular file's by fstat, 0 for a pipe) and one more first, so that a file
// that grew since is read on, then more as the bytes come. EFBIG in `err` past kLargestFile,
// ENOMEM when the buffer cannot be had. For a std::vector (zeroed as it grows) or a ByteBuffer.
template <class Buffer>
std::optional<Buffer> readToEnd(int fd, uint64_t size, int* err);

// The regular file `fd` from its start, exactly `size` bytes by fstat, read straight into a
// buffer that only the read writes: EAGAIN in `err` when it holds another number of bytes now.
// With `follower`, in pieces, the follower told as they come. ENOMEM when the buffer cannot be
// had.
std::optional<ByteBuffer> readRegularInto(int fd, uint64_t size, ReadFollower* follower, int* err);

// Gives the unnamed file open at `fd` (O_TMPFILE) the name `name`, relative to the folder open
// at `dirfd` (or AT_FDCWD): 0, or the errno (EEXIST where something has that name).
int linkUnnamedFile(int fd, int dirfd, const char* name);

// Attributes from a stat record.
FileAttributes attributesOf(const struct stat& st);

// Whether this process may unlink `name` from the folder open at `dirfd`: 0 or the errno.
int deletableIn(int dirfd, const std::string& name);

// Sets the codes in the AppleDouble metadata attribute read and written through `get` and
// `set` (the l- or f-variants of getxattr and setxattr), keeping the rest of an existing
// record. Answers 0, or the errno (ENOTSUP where the file system has no such attributes).
int setCodesInMetadata(const std::function<ssize_t(void*, size_t)>& get,
                       const std::function<int(const void*, size_t)>& set, uint32_t type, uint32_t creator);

}  // namespace platform::linux_support
