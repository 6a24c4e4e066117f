#include "platform/AppleDouble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ByteReader.h"

namespace platform::appledouble {
namespace {

// One row of the entry table, written as three 32-bit fields; the offset counts from the start of
// the record.
struct Entry {
  uint32_t id;
  uint32_t offset;
  uint32_t length;
};

// The entries of the metadata record in the order and with the initial lengths Samba's
// vfs_fruit gives a new record.
constexpr Entry kMetadataEntries[] = {
    {kFinderInfoId, kMetadataFinderInfoOffset, kFinderInfoSize},
    {kCommentId, kMetadataCommentOffset, 0},
    {kFileDatesId, kMetadataFileDatesOffset, kMetadataFileDatesSize},
    {kAfpFileInfoId, kMetadataAfpFileInfoOffset, kMetadataAfpFileInfoSize},
    {kPrivateDeviceId, kMetadataPrivateDeviceOffset, 0},
    {kPrivateInodeId, kMetadataPrivateInodeOffset, 0},
    {kPrivateSyncId, kMetadataPrivateSyncOffset, 0},
    {kPrivateIdId, kMetadataPrivateIdOffset, 0},
};

// The empty resource fork is placed at the very end of the record, so it takes up no bytes there.
constexpr Entry kCompanionEntries[] = {
    {kFinderInfoId, kCompanionFinderInfoOffset, kFinderInfoSize},
    {kResourceForkId, kCompanionSize, 0},
};

// Lays out header, entry table and zeroed data. `filler` must hold at least kFillerSize
// characters, which are copied without a terminator.
std::vector<uint8_t> makeRecord(size_t size, const char* filler, std::span<const Entry> entries,
                                uint32_t type, uint32_t creator) {
  std::vector<uint8_t> record(size, 0);
  ByteWriter w(record);
  w.putU32(0, kMagic);
  w.putU32(4, kVersion2);
  w.putBytes(kFillerOffset, std::span(reinterpret_cast<const uint8_t*>(filler), kFillerSize));
  w.putU16(kEntryCountOffset, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = kHeaderSize + i * kEntrySize;
    w.putU32(at, entries[i].id);
    w.putU32(at + 4, entries[i].offset);
    w.putU32(at + 8, entries[i].length);
  }
  // Has to come last: writeCodes finds the Finder info by parsing the header and entries just
  // written.
  writeCodes(record, type, creator);
  return record;
}

// Appends from the descriptor's current position to the end of the file. On failure `out` keeps
// what was read so far and errno tells why.
bool readAll(int fd, std::vector<uint8_t>* out) {
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->insert(out->end(), chunk, chunk + n);
  }
}

// Goes on after a short write until all bytes are out. The explicit offset makes it independent of
// the file position, which readAll has moved to the end.
bool writeAllAt(int fd, std::span<const uint8_t> data, off_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens the regular file `name` of `dirfd` without following a link or blocking on a FIFO.
int openRegularAt(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
  // O_NOFOLLOW covers just the last component, the name itself. The type is checked on the open
  // descriptor, so it is that of the very file used afterwards.
  int fd = ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) err = errno;
  else if (!S_ISREG(st.st_mode)) err = EINVAL;
  if (err != 0) {
    ::close(fd);
    // Set again because close may have changed errno.
    errno = err;
    return -1;
  }
  return fd;
}

// Folder and name of a path, the folder opened as usual.
struct PathParts {
  // Owned and closed by the destructor, so a copy of this struct would close the same descriptor
  // twice.
  int dirfd = -1;
  std::string name;
  ~PathParts() {
    if (dirfd >= 0) ::close(dirfd);
  }
};

bool splitPath(const std::string& path, PathParts* out) {
  const size_t slash = path.rfind('/');
  // "font.otf" gives ".", "/font.otf" gives "/" and "/a/font.otf" gives "/a". The root needs its
  // own case, as cutting before its slash would leave an empty path that cannot be opened.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  out->name = slash == std::string::npos ? path : path.substr(slash + 1);
  out->dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return out->dirfd >= 0;
}

// "._<name>", or empty for a name that cannot have a companion.
std::string companionName(const std::string& name) {
  // A name that already starts with the prefix is refused too, so a companion never gets a
  // companion of its own.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.rfind(kCompanionPrefix, 0) == 0)
    return {};
  return std::string(kCompanionPrefix) + name;
}

}  // namespace

std::vector<uint8_t> makeMetadataRecord(uint32_t type, uint32_t creator) {
  std::vector<uint8_t> record =
      makeRecord(kMetadataSize, "Netatalk        ", kMetadataEntries, type, creator);
  // The third 32-bit date of the entry, the backup date in AppleDouble; the others stay zero.
  ByteWriter(record).putU32(kMetadataFileDatesOffset + 8, kDateNever);
  return record;
}

std::vector<uint8_t> makeCompanionRecord(uint32_t type, uint32_t creator) {
  return makeRecord(kCompanionSize, "Mac OS X        ", kCompanionEntries, type, creator);
}

// Gives offset and length of the first Finder info entry. Entries before it must be valid as well,
// while those after it are not looked at.
std::optional<std::pair<size_t, size_t>> finderInfoRange(std::span<const uint8_t> record) {
  ByteReader r(record);
  uint32_t magic = 0, version = 0;
  uint16_t count = 0;
  if (!r.readU32(&magic) || !r.readU32(&version) || magic != kMagic || version != kVersion2) return std::nullopt;
  if (!r.skip(kFillerSize) || !r.readU16(&count)) return std::nullopt;
  // Entry data lies after the entry table: codes written over the header or the table would
  // change what the record says, and it would no longer read back as written.
  const uint64_t tableEnd = kHeaderSize + uint64_t{count} * kEntrySize;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0, offset = 0, length = 0;
    if (!r.readU32(&id) || !r.readU32(&offset) || !r.readU32(&length)) return std::nullopt;
    if (!rangeFits(offset, length, record.size())) return std::nullopt;
    // With the companion's two entries the table ends at 26 + 2 * 12 = 50, so data may start at 50
    // but not at 49. Empty entries are let through, as they hold no data that could overlap.
    if (length != 0 && offset < tableEnd) return std::nullopt;
    if (id == kFinderInfoId) {
      // Type and creator must both fit, since writeCodes relies on this length for its two writes.
      if (length < kCodesSize) return std::nullopt;
      return std::make_pair(size_t{offset}, size_t{length});
    }
  }
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> readCodes(std::span<const uint8_t> record) {
  auto range = finderInfoRange(record);
  if (!range) return std::nullopt;
  ByteReader r(record);
  uint32_t type = 0, creator = 0;
  if (!r.seek(range->first) || !r.readU32(&type) || !r.readU32(&creator)) return std::nullopt;
  return std::make_pair(type, creator);
}

// Changes the codes in place, type first and creator four bytes on, and leaves the record's size
// and all other bytes alone. False, with nothing written, when no usable Finder info is found.
bool writeCodes(std::vector<uint8_t>& record, uint32_t type, uint32_t creator) {
  auto range = finderInfoRange(record);
  if (!range) return false;
  ByteWriter w(record);
  return w.putU32(range->first, type) && w.putU32(range->first + 4, creator);
}

// "/a/font.otf" becomes "/a/._font.otf". The result is empty, without the folder, when the name
// cannot have a companion.
std::string companionPath(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = (slash == std::string::npos) ? std::string() : path.substr(0, slash + 1);
  std::string companion = companionName((slash == std::string::npos) ? path : path.substr(slash + 1));
  return companion.empty() ? companion : dir + companion;
}

std::optional<std::pair<uint32_t, uint32_t>> readCompanionCodesAt(int dirfd, const std::string& name) {
  const std::string companion = companionName(name);
  if (companion.empty()) {
    errno = EINVAL;
    return std::nullopt;
  }
  int fd = openRegularAt(dirfd, companion, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bool ok = readAll(fd, &bytes);
  // Saved before close, which may overwrite it.
  int err = errno;
  ::close(fd);
  if (!ok) {
    errno = err;
    return std::nullopt;
  }
  auto codes = readCodes(bytes);
  // Lets the caller tell a companion without readable codes from one that could not be opened or
  // read.
  if (!codes) errno = ENODATA;
  return codes;
}

namespace {

// The bytes of the companion of `name` when it is a single-link regular file of `owner`.
std::optional<std::vector<uint8_t>> companionBytesOf(int dirfd, const std::string& name, uid_t owner) {
  const std::string companion = companionName(name);
  if (companion.empty()) return std::nullopt;
  const int fd = openRegularAt(dirfd, companion, O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::vector<uint8_t> bytes;
  const bool ok = ::fstat(fd, &st) == 0 && st.st_nlink == 1 && st.st_uid == owner && readAll(fd, &bytes);
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace

bool writeCompanionCodesAt(int dirfd, const std::string& name, uint32_t type, uint32_t creator, bool newFile,
                           const std::string& startFrom, uid_t owner, gid_t group) {
  const std::string companion = companionName(name);
  if (companion.empty()) {
    errno = EINVAL;
    return false;
  }
  std::optional<std::vector<uint8_t>> start;
  if (newFile && !startFrom.empty()) start = companionBytesOf(dirfd, startFrom, owner);
  // A new file's companion is new as well: whatever holds its name is not ours.
  int fd = openRegularAt(dirfd, companion, O_RDWR | O_CREAT | (newFile ? O_EXCL : 0), 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // A hard link to some other file, or another user's file, planted at the companion's name
  // is no companion of ours to rewrite. One just made is ours, whatever owner the volume
  // shows for it (exFAT or FAT mounted with uid= gives every file that one).
  if (ok && !newFile && (st.st_nlink > 1 || st.st_uid != ::geteuid())) {
    ::close(fd);
    errno = EPERM;
    return false;
  }
  // Left ours, it would go with nothing: a file of ours is no companion of another user's.
  // Given as its file is, where this process may (root; else its own group at most).
  if (ok && newFile && (st.st_uid != owner || (group != static_cast<gid_t>(-1) && st.st_gid != group)) &&
      ::fchown(fd, owner, group) != 0 && errno == EPERM) {
    // Best effort: where even the group is refused, it stays as made.
    [[maybe_unused]] const int groupGiven = ::fchown(fd, static_cast<uid_t>(-1), group);
  }
  std::vector<uint8_t> bytes;
  if (ok && start) {
    bytes = std::move(*start);
    ok = writeAllAt(fd, bytes, 0);
  } else {
    ok = ok && readAll(fd, &bytes);
  }
  if (ok) {
    auto range = finderInfoRange(bytes);
    if (range) {
      // Keep whatever else a Mac stored there (extended attributes, resource fork).
      writeCodes(bytes, type, creator);
      ok = writeAllAt(fd, std::span(bytes).subspan(range->first, kCodesSize), static_cast<off_t>(range->first));
    } else {
      bytes = makeCompanionRecord(type, creator);
      ok = ::ftruncate(fd, 0) == 0 && writeAllAt(fd, bytes, 0);
    }
  }
  // On disk before it is renamed over the old companion: a power cut must not leave that
  // name with bytes never written.
  ok = ok && ::fsync(fd) == 0;
  int err = errno;
  // A new companion that could not be written (the volume full) goes: left empty it would
  // hold the name the next revision's companion is created at. Only while the name still
  // holds the file made here.
  if (!ok && newFile) {
    struct stat now {};
    if (::fstatat(dirfd, companion.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(dirfd, companion.c_str(), 0);
  }
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  errno = err;
  return ok;
}

// Judges by magic and version alone, so true does not promise that codes can be read. A file
// shorter than these eight bytes is none.
bool isCompanionFileAt(int dirfd, const std::string& companion) {
  int fd = openRegularAt(dirfd, companion, O_RDONLY);
  if (fd < 0) return false;
  uint8_t head[8];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof head)) return false;
  ByteReader r(head, sizeof head);
  uint32_t magic = 0, version = 0;
  return r.readU32(&magic) && r.readU32(&version) && magic == kMagic && version == kVersion2;
}

std::optional<std::pair<uint32_t, uint32_t>> readCompanionCodes(const std::string& path) {
  PathParts parts;
  if (!splitPath(path, &parts)) return std::nullopt;
  return readCompanionCodesAt(parts.dirfd, parts.name);
}

// Passes false for `newFile`, so a companion already there is updated.
bool writeCompanionCodes(const std::string& path, uint32_t type, uint32_t creator) {
  PathParts parts;
  return splitPath(path, &parts) && writeCompanionCodesAt(parts.dirfd, parts.name, type, creator, false);
}

// Takes the path of the companion itself, not that of the file it belongs to.
bool isCompanionFile(const std::string& companion) {
  PathParts parts;
  return splitPath(companion, &parts) && isCompanionFileAt(parts.dirfd, parts.name);
}

}  // namespace platform::appledouble
