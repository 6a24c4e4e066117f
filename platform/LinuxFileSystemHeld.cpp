// The held side of the Linux file service: folders opened without following links, files
// read, created, linked, renamed and removed relative to a folder descriptor.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/AppleDouble.h"
#include "platform/HugePages.h"
#include "platform/LinuxFileSystem.h"
#include "platform/LinuxSupport.h"
#include "platform/NoMemory.h"

namespace platform {
namespace {

using linux_support::Fd;
using linux_support::isNotSupported;
using linux_support::noUnnamedFiles;

constexpr size_t kCopyChunk = 1 << 20;
// How often a new file made at its name is made again when a clearing run took it before
// its lock.
constexpr int kNamedCreations = 4;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A name of one component: no separator, not "." or "..".
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// The kernel's own refusal of every symbolic link on the way, where it has openat2.
int openNoSymlinks(const std::string& path) {
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return static_cast<int>(fd);
  // Else component by component.
  return linux_support::openFolderByComponents(path);
}

// A handle for an open descriptor, or none (closing it) when fstat fails.
std::optional<FileHandle> handleFor(int fd, std::string path, int* err) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *err = errno;
    ::close(fd);
    return std::nullopt;
  }
  FileAttributes attributes = linux_support::attributesOf(st);
  struct statx stx {};
  if (S_ISDIR(st.st_mode) && ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID) != 0)
    attributes.mountId = stx.stx_mnt_id;
  return FileHandle(fd, attributes, std::move(path));
}

// A regular file opened for reading, with the shared lock that tells a later run's clean-up
// that it is in use.
std::optional<FileHandle> regularHandle(int fd, std::string path, int* err) {
  if (fd < 0) {
    *err = errno;
    return std::nullopt;
  }
  auto handle = handleFor(fd, std::move(path), err);
  if (handle && !handle->attributes().isRegular) {
    *err = EINVAL;
    return std::nullopt;
  }
  if (handle) ::flock(handle->fd(), LOCK_SH | LOCK_NB);
  return handle;
}

bool writeAllAt(int fd, const uint8_t* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The owner of the entry `name` of the folder (not followed), when it is a regular file.
std::optional<uid_t> regularOwnerAt(int dirfd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_uid;
}

// Whether `companion` goes with its file, whose owner is `owner`: an AppleDouble file of the
// same owner. Another user's file at that name is never moved, replaced or removed with it.
bool companionOf(int dirfd, const std::string& companion, std::optional<uid_t> owner) {
  return owner && regularOwnerAt(dirfd, companion) == owner && appledouble::isCompanionFileAt(dirfd, companion);
}

// Renames `from` to `to` unless `to` exists; where the file system cannot say so in one step
// (NFS), only after finding no `to`.
void renameIfFree(int dirfd, const std::string& from, const std::string& to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0 || (errno != EINVAL && errno != ENOSYS))
    return;
  struct stat st {};
  if (::fstatat(dirfd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
  ::renameat(dirfd, from.c_str(), dirfd, to.c_str());
}

// Syncs the regular file at `name`: on FAT the entry a rename gives a file is written with
// the file, not with its folder. Best effort, as the companions' moves are.
void syncRegularAt(int dirfd, const std::string& name) {
  if (!regularOwnerAt(dirfd, name)) return;
  struct stat st {};
  const Fd fd(::openat(dirfd, name.c_str(), kReadFlags));
  if (fd.ok() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) ::fsync(fd.get());
}

// Moves the companion of `from` to `to` (swapping the two when both exist and `exchange`),
// the files' owners as they were before their rename. It follows the rename that has been
// made: memory running out here leaves the companions where they are, never the rename
// half told.
void moveCompanions(int dirfd, const std::string& from, const std::string& to, bool exchange,
                    std::optional<uid_t> fromOwner, std::optional<uid_t> toOwner) noexcept {
  ranWithMemory([&] {
    const std::string fromCompanion = appledouble::companionPath(from);
    const std::string toCompanion = appledouble::companionPath(to);
    if (fromCompanion.empty() || toCompanion.empty()) return;
    const bool fromHas = companionOf(dirfd, fromCompanion, fromOwner);
    const bool toHas = companionOf(dirfd, toCompanion, toOwner);
    if (fromHas && toHas) {
      // Swapped, or over the replaced file's own companion.
      if (::renameat2(dirfd, fromCompanion.c_str(), dirfd, toCompanion.c_str(), exchange ? RENAME_EXCHANGE : 0) != 0)
        return;
      syncRegularAt(dirfd, toCompanion);
      if (exchange) syncRegularAt(dirfd, fromCompanion);
    } else if (fromHas) {
      renameIfFree(dirfd, fromCompanion, toCompanion);
      syncRegularAt(dirfd, toCompanion);
    } else if (exchange && toHas) {
      renameIfFree(dirfd, toCompanion, fromCompanion);
      syncRegularAt(dirfd, fromCompanion);
    }
  });
}

// An empty single-link regular file of `owner` at `name`: the companion a killed run had
// made for its new file and not yet written. Also one of ours: a root run makes it as its
// own before it gives it the file's owner.
bool unwrittenCompanionOf(int dirfd, const std::string& name, std::optional<uid_t> owner) {
  struct stat st {};
  return owner && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         (st.st_uid == *owner || st.st_uid == ::geteuid()) && st.st_nlink == 1 && st.st_size == 0;
}

// Likewise after the file's removal.
void removeCompanion(int dirfd, const std::string& name, std::optional<uid_t> owner) noexcept {
  ranWithMemory([&] {
    const std::string companion = appledouble::companionPath(name);
    if (!companion.empty() && companionOf(dirfd, companion, owner)) ::unlinkat(dirfd, companion.c_str(), 0);
  });
}

// A leftover's companion, also one never written, as it is while the leftover still holds
// its name: once that name is free, a live run may give it to a new file of its own, whose
// companion at the same name is not the leftover's.
struct LeftoverCompanion {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<LeftoverCompanion> leftoverCompanionOf(int dirfd, const std::string& name, uid_t owner) noexcept {
  std::optional<LeftoverCompanion> found;
  ranWithMemory([&] {
    std::string companion = appledouble::companionPath(name);
    struct stat st {};
    if (!companion.empty() &&
        (companionOf(dirfd, companion, owner) || unwrittenCompanionOf(dirfd, companion, owner)) &&
        ::fstatat(dirfd, companion.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      found = LeftoverCompanion{std::move(companion), st.st_dev, st.st_ino};
  });
  return found;
}

// After the leftover's removal: its companion, while the name still holds that one.
void removeLeftoverCompanion(int dirfd, const std::optional<LeftoverCompanion>& companion) {
  struct stat st {};
  if (companion && ::fstatat(dirfd, companion->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == companion->device && st.st_ino == companion->inode)
    ::unlinkat(dirfd, companion->name.c_str(), 0);
}

}  // namespace

std::optional<FileHandle> LinuxFileSystem::openFolder(const std::string& path) {
  int err = 0;
  if (!path.starts_with('/')) {
    fail(EINVAL);
    return std::nullopt;
  }
  const int fd = openNoSymlinks(path);
  if (fd < 0) {
    fail(errno);
    return std::nullopt;
  }
  auto handle = handleFor(fd, path, &err);
  if (!handle) fail(err);
  return handle;
}

std::optional<FileHandle> LinuxFileSystem::openFolderAt(const FileHandle& folder, const std::string& name) {
  if (!plainName(name)) {
    fail(EINVAL);
    return std::nullopt;
  }
  const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int err = errno;
  std::optional<FileHandle> handle;
  if (fd >= 0) handle = handleFor(fd, joined(folder.path(), name), &err);
  if (!handle) fail(err);
  return handle;
}

std::optional<std::vector<DirEntry>> LinuxFileSystem::contentsOfFolder(const FileHandle& folder) {
  auto entries = linux_support::listFolder(folder.fd());
  if (!entries) fail(errno);
  return entries;
}

std::optional<FileHandle> LinuxFileSystem::openFileAt(const FileHandle& folder, const std::string& name) {
  int err = 0;
  auto handle = plainName(name)
                    ? regularHandle(::openat(folder.fd(), name.c_str(), kReadFlags), joined(folder.path(), name), &err)
                    : (err = EINVAL, std::nullopt);
  if (!handle) fail(err);
  return handle;
}

std::optional<FileHandle> LinuxFileSystem::openRegularFile(const std::string& path) {
  int err = 0;
  auto handle = regularHandle(::open(path.c_str(), kReadFlags), path, &err);
  if (!handle) fail(err);
  return handle;
}

std::optional<std::vector<uint8_t>> LinuxFileSystem::readAt(const FileHandle& file, uint64_t offset, size_t length) {
  std::vector<uint8_t> data;
  try {
    reserveOnHugePages(data, length);
    data.resize(length);
  } catch (const std::bad_alloc&) {
    fail(ENOMEM);
    return std::nullopt;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file.fd(), data.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

namespace {

// The size of a held file to read whole: refused (errno-like in `err`) when it cannot be
// told or is larger than anything this program reads.
std::optional<uint64_t> wholeSize(const FileHandle& file, int* err) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    *err = errno;
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > kLargestFile) {
    *err = EFBIG;
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::optional<std::vector<uint8_t>> LinuxFileSystem::readWhole(const FileHandle& file) {
  int err = 0;
  const std::optional<uint64_t> size = wholeSize(file, &err);
  if (!size) {
    fail(err);
    return std::nullopt;
  }
  // One byte more than the size: a file that grew since is noticed and refused as well.
  auto data = readAt(file, 0, static_cast<size_t>(*size) + 1);
  if (data && data->size() > *size) {
    fail(EAGAIN);
    return std::nullopt;
  }
  return data;
}

std::optional<ByteBuffer> LinuxFileSystem::readWholeBuffer(const FileHandle& file) {
  int err = 0;
  const std::optional<uint64_t> size = wholeSize(file, &err);
  std::optional<ByteBuffer> data;
  if (size) data = linux_support::readRegularInto(file.fd(), *size, nullptr, &err);
  if (!data) fail(err);
  return data;
}

std::optional<FileAttributes> LinuxFileSystem::attributesAt(const FileHandle& folder, const std::string& name) {
  struct stat st {};
  if (!plainName(name)) {
    fail(EINVAL);
    return std::nullopt;
  }
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return linux_support::attributesOf(st);
}

bool LinuxFileSystem::isDeletableAt(const FileHandle& folder, const std::string& name) {
  if (!plainName(name)) return fail(EINVAL);
  const int err = linux_support::deletableIn(folder.fd(), name);
  return err == 0 || fail(err);
}

namespace {

// A new file at NAME, never there before, with this process's shared lock on it from the
// moment the name holds it: a run clearing a folder of what no run holds (killed runs'
// temporary files) must not take it in the instant between its creation and its lock. So it
// is made unnamed and locked, then named; where the file system has no unnamed files, or
// the name cannot be given that way, it is made at its name and kept only once held there.
int createLockedAt(int folder, const std::string& name) {
  const int unnamed = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    ::flock(unnamed, LOCK_SH | LOCK_NB);
    const int err = linux_support::linkUnnamedFile(unnamed, folder, name.c_str());
    if (err == 0) return unnamed;
    ::close(unnamed);
    // Taken, or a folder that can hold nothing new: as the named creation would answer.
    if (err == EEXIST || err == ENOSPC || err == EDQUOT || err == EROFS || err == EACCES) {
      errno = err;
      return -1;
    }
  }
  // Made at its name, it is there before its lock: a clearing run may take it in between.
  // Held, it is ours only while the name still holds it; else it is made again.
  for (int attempt = 0; attempt < kNamedCreations; ++attempt) {
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat made {};
    struct stat named {};
    // A file system without locks has no clearing run to fear: as before, unheld.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (held && ::fstat(fd, &made) == 0 &&
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && made.st_dev == named.st_dev &&
        made.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  // Taken each time: as a name that is taken.
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<FileHandle> LinuxFileSystem::createFileAt(const FileHandle& folder, const std::string& name) {
  int fd = -1;
  if (name.empty()) {
    fd = ::openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && noUnnamedFiles(errno)) errno = EOPNOTSUPP;
  } else if (plainName(name)) {
    fd = createLockedAt(folder.fd(), name);
  } else {
    errno = EINVAL;
  }
  int err = errno;
  std::optional<FileHandle> handle;
  if (fd >= 0) handle = handleFor(fd, name.empty() ? folder.path() + "/(unnamed)" : joined(folder.path(), name), &err);
  if (!handle) {
    fail(err);
    return std::nullopt;
  }
  ::flock(handle->fd(), LOCK_SH | LOCK_NB);
  return handle;
}

bool LinuxFileSystem::linkFileAt(const FileHandle& file, const FileHandle& folder, const std::string& name) {
  if (!plainName(name)) return fail(EINVAL);
  const int err = linux_support::linkUnnamedFile(file.fd(), folder.fd(), name.c_str());
  return err == 0 || fail(err);
}

bool LinuxFileSystem::linkAt(const FileHandle& folder, const std::string& existing, const std::string& name) {
  if (!plainName(existing) || !plainName(name)) return fail(EINVAL);
  const std::optional<uid_t> owner = regularOwnerAt(folder.fd(), existing);
  if (::linkat(folder.fd(), existing.c_str(), folder.fd(), name.c_str(), 0) != 0) return fail(errno);
  // The second name keeps the companion too: a rename over `existing` replaces its
  // companion, which a rename of `name` back onto it then brings back. Best effort, and
  // never half told should memory run out.
  ranWithMemory([&] {
    const std::string companion = appledouble::companionPath(existing);
    const std::string second = appledouble::companionPath(name);
    if (!companion.empty() && !second.empty() && companionOf(folder.fd(), companion, owner)) {
      [[maybe_unused]] const int linked = ::linkat(folder.fd(), companion.c_str(), folder.fd(), second.c_str(), 0);
    }
  });
  return true;
}

bool LinuxFileSystem::renameAt(const FileHandle& folder, const std::string& from, const std::string& to,
                               bool exchange) {
  if (!plainName(from) || !plainName(to)) return fail(EINVAL);
  const std::optional<uid_t> fromOwner = regularOwnerAt(folder.fd(), from);
  const std::optional<uid_t> toOwner = regularOwnerAt(folder.fd(), to);
  if (::renameat2(folder.fd(), from.c_str(), folder.fd(), to.c_str(), exchange ? RENAME_EXCHANGE : 0) != 0)
    return fail(errno);
  moveCompanions(folder.fd(), from, to, exchange, fromOwner, toOwner);
  return true;
}

bool LinuxFileSystem::removeAt(const FileHandle& folder, const std::string& name) {
  if (!plainName(name)) return fail(EINVAL);
  const std::optional<uid_t> owner = regularOwnerAt(folder.fd(), name);
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return fail(errno);
  removeCompanion(folder.fd(), name, owner);
  return true;
}

bool LinuxFileSystem::removeUnusedAt(const FileHandle& folder, const std::string& name, const FileAttributes& expected) {
  if (!plainName(name)) return fail(EINVAL);
  Fd fd(::openat(folder.fd(), name.c_str(), kReadFlags));
  if (!fd.ok()) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != expected.uid) return fail(EPERM);
  if (st.st_dev != expected.device || st.st_ino != expected.inode) return fail(ESTALE);
  // Every run holds a shared lock on the files it works with: one held is in use.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  struct stat now {};
  if (::fstatat(folder.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return fail(ESTALE);
  const std::optional<LeftoverCompanion> companion = leftoverCompanionOf(folder.fd(), name, st.st_uid);
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return fail(errno);
  removeLeftoverCompanion(folder.fd(), companion);
  return true;
}

bool LinuxFileSystem::copyContents(const FileHandle& from, const FileHandle& to) {
  std::vector<uint8_t> buffer(kCopyChunk);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(from.fd(), buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (!writeAllAt(to.fd(), buffer.data(), static_cast<size_t>(n), offset)) return fail(errno);
    offset += n;
  }
  if (::ftruncate(to.fd(), offset) != 0) return fail(errno);
  return true;
}

bool LinuxFileSystem::carryOwnerAndAttributes(const FileHandle& from, const FileHandle& to) {
  const FileAttributes& owner = from.attributes();
  // Owner and group where this process may give them (root; else its own group at most).
  if (::fchown(to.fd(), owner.uid, owner.gid) != 0 && errno == EPERM) {
    // Best effort: where even the group is refused, it stays as made.
    [[maybe_unused]] const int groupGiven = ::fchown(to.fd(), static_cast<uid_t>(-1), owner.gid);
  }

  ssize_t size = ::flistxattr(from.fd(), nullptr, 0);
  if (size < 0) return isNotSupported(errno) || fail(errno);
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(from.fd(), names.data(), names.size());
  if (size < 0) return fail(errno);
  // The new file got its folder's default ACL, if any; where the old file has none, neither
  // may the revised one (it could let in users the old file kept out).
  constexpr const char* kAccessAcl = "system.posix_acl_access";
  bool oldHasAcl = false;
  for (size_t at = 0; at < static_cast<size_t>(size); at += std::strlen(names.data() + at) + 1)
    oldHasAcl = oldHasAcl || std::strcmp(names.data() + at, kAccessAcl) == 0;
  if (!oldHasAcl && ::fremovexattr(to.fd(), kAccessAcl) != 0 && errno != ENODATA && !isNotSupported(errno))
    return fail(errno);
  for (size_t at = 0; at < static_cast<size_t>(size); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    ssize_t length = ::fgetxattr(from.fd(), name, nullptr, 0);
    if (length < 0) continue;  // gone since it was listed
    std::vector<uint8_t> value(static_cast<size_t>(length));
    length = ::fgetxattr(from.fd(), name, value.data(), value.size());
    if (length < 0) continue;
    if (::fsetxattr(to.fd(), name, value.data(), static_cast<size_t>(length), 0) == 0) continue;
    // Attributes the file system or this process cannot have (security.*, trusted.* for
    // another user) are passed over; losing a user attribute or the ACL is a failure.
    const bool mustCarry = std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.posix_acl", 16) == 0;
    if (mustCarry && !isNotSupported(errno)) return fail(errno);
  }
  return true;
}

bool LinuxFileSystem::setPermissionsOf(const FileHandle& file, uint32_t permissions) {
  if (::fchmod(file.fd(), permissions & 07777) != 0) return fail(errno);
  return true;
}

bool LinuxFileSystem::setTypeAndCreatorAt(const FileHandle& folder, const std::string& name, const FileHandle& file,
                                          uint32_t type, uint32_t creator, const std::string& replaced) {
  const char* attribute = appledouble::kMetadataAttribute;
  const int err = linux_support::setCodesInMetadata(
      [&](void* buffer, size_t size) { return ::fgetxattr(file.fd(), attribute, buffer, size); },
      [&](const void* value, size_t size) { return ::fsetxattr(file.fd(), attribute, value, size, 0); }, type,
      creator);
  if (err == 0 && (name.empty() || replaced.empty())) return true;
  if (err != 0 && (!isNotSupported(err) || name.empty())) return fail(err);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(errno);
  // With extended attributes, a companion of the replaced file (copied here from a Mac's
  // disk) holds its resource fork: the named new file gets its copy too, which goes with it
  // onto the name. Without them the codes go into the companion, a new one of ours, never
  // one found at its name; it starts from the replaced file's own, which its owner (given to
  // the new file) holds.
  if (err == 0 && !companionOf(folder.fd(), appledouble::companionPath(replaced), st.st_uid)) return true;
  if (!appledouble::writeCompanionCodesAt(folder.fd(), name, type, creator, true, replaced, st.st_uid, st.st_gid))
    return fail(errno);
  return true;
}

bool LinuxFileSystem::syncHandle(const FileHandle& item) {
  if (::fsync(item.fd()) != 0) return fail(errno);
  return true;
}

namespace linux_support {

int openFolderByComponents(const std::string& path) {
  // Each component opened from the one before without following a link; the folders on the
  // way need only be searchable.
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (parts.empty()) return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < parts.size() && dir >= 0; ++i) {
    if (!plainName(parts[i])) {
      ::close(dir);
      errno = EINVAL;
      return -1;
    }
    const int flags = (i + 1 == parts.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int next = ::openat(dir, parts[i].c_str(), flags);
    const int err = errno;
    ::close(dir);
    errno = err;
    dir = next;
  }
  return dir;
}

template <class Buffer>
std::optional<Buffer> readToEnd(int fd, uint64_t size, int* err) {
  // Pieces that grow the buffer for a file read on past its fstat size, or a pipe.
  constexpr size_t kGrowth = size_t{1} << 16;
  Buffer data;
  size_t done = 0;
  try {
    if (size > 0) {
      reserveOnHugePages(data, static_cast<size_t>(size) + 1);
      data.resize(static_cast<size_t>(size) + 1);
    }
    for (;;) {
      if (done == data.size()) {
        if (data.size() > kLargestFile) {
          *err = EFBIG;
          return std::nullopt;
        }
        data.resize(data.size() + kGrowth);
      }
      const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        *err = errno;
        return std::nullopt;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    *err = ENOMEM;
    return std::nullopt;
  } catch (const std::length_error&) {
    *err = EFBIG;
    return std::nullopt;
  }
  data.resize(done);
  return data;
}

template std::optional<std::vector<uint8_t>> readToEnd(int fd, uint64_t size, int* err);
template std::optional<ByteBuffer> readToEnd(int fd, uint64_t size, int* err);

std::optional<ByteBuffer> readRegularInto(int fd, uint64_t size, ReadFollower* follower, int* err) {
  // For a follower, the first piece small, so that it can start on a font's directory at
  // once; then pieces large enough that it wakes rarely. Without one, all that is left.
  constexpr size_t kFirstPiece = size_t{64} << 10;
  constexpr size_t kPiece = size_t{1} << 20;
  ByteBuffer data;
  size_t done = 0;
  bool begun = false;
  auto failed = [&](int e) -> std::optional<ByteBuffer> {
    *err = e;
    if (begun) follower->abandoned();
    return std::nullopt;
  };
  try {
    // One byte more than the size: a file that grew since is noticed.
    reserveOnHugePages(data, static_cast<size_t>(size) + 1);
    data.resize(static_cast<size_t>(size) + 1);
    if (follower != nullptr) {
      follower->begin(std::span<const uint8_t>(data).first(static_cast<size_t>(size)));
      begun = true;
    }
    while (done < data.size()) {
      const size_t left = data.size() - done;
      const size_t want = follower == nullptr ? left : std::min(done == 0 ? kFirstPiece : kPiece, left);
      const ssize_t n = ::pread(fd, data.data() + done, want, static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
      if (follower != nullptr && done <= size) follower->filled(done);
    }
  } catch (const std::bad_alloc&) {
    return failed(ENOMEM);
  } catch (const std::length_error&) {
    return failed(ENOMEM);
  }
  // A follower was promised exactly `size` bytes; a shorter file is otherwise what it holds.
  if (done > size || (begun && done != size)) return failed(EAGAIN);
  data.resize(done);
  return data;
}

}  // namespace linux_support
}  // namespace platform
