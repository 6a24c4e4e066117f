#include "tools/OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/LinuxSupport.h"

namespace tools {

namespace {

std::string reason(int err) { return std::strerror(err); }

// The folder a path's file stands in, as open(2) takes it.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

using platform::linux_support::noExchange;
using platform::linux_support::noUnnamedFiles;

// mkstemp's six characters, for a name linked rather than created.
std::string randomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6] = {};
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    const unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(&raw));
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string out;
  for (unsigned char c : raw) out += kChars[c % (sizeof kChars - 1)];
  return out;
}

// A temporary name beside `path`: its file name and `suffix`, the name cut where the two
// would be longer than a name may be (an OUT of 250 bytes is a name like any other). The cut
// falls before a character, never inside one: FAT and exFAT refuse a name that is not UTF-8.
std::string temporaryBeside(const std::string& path, const std::string& suffix) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t keep = std::min(path.size() - start, static_cast<size_t>(NAME_MAX) - suffix.size());
  for (int back = 0; back < 3 && keep > 0 && start + keep < path.size() &&
                     (static_cast<unsigned char>(path[start + keep]) & 0xC0) == 0x80;
       ++back)
    --keep;
  return path.substr(0, start + keep) + suffix;
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads into `into` from `offset` until it is full or the file ends (SIZE_MAX on an error):
// how many bytes came.
size_t readAllAt(int fd, std::span<uint8_t> into, size_t offset) {
  size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SIZE_MAX;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Syncs what is at `path` now, not following a link; best effort: what it makes durable is
// the entry, the bytes were synced before.
void syncAt(const std::string& path, int flags) {
  const platform::linux_support::Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags));
  struct stat st {};
  if (fd.ok() && fstat(fd.get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) fsync(fd.get());
}

// Whether an unnamed file holds `expected`, compared where its bytes lie in the page cache,
// a window of 1 MB at a time (so that the mapped pages add no more to the resident size than
// the read-back's buffer did): reading them back into a buffer copies the whole font once
// more, about a tenth of a 64 MB apply. Only an unnamed file, which no other process can
// shorten under the mapping, and only while every page of a window is resident once it is
// populated, so that the comparison reads nothing from the disk, whose error would be a
// SIGBUS rather than an answer. Empty when it cannot tell: the caller reads the file back.
std::optional<bool> residentBytesAre(int fd, std::span<const uint8_t> expected) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) != expected.size()) return false;
  constexpr size_t kWindow = size_t{1} << 20;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((kWindow + page - 1) / page);
  for (size_t at = 0; at < expected.size(); at += kWindow) {
    const size_t n = std::min(kWindow, expected.size() - at);
    void* map = mmap(nullptr, n, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(at));
    if (map == MAP_FAILED) return std::nullopt;
    const size_t pages = (n + page - 1) / page;
    std::optional<bool> same;
    if (mincore(map, n, resident.data()) == 0 &&
        std::all_of(resident.begin(), resident.begin() + static_cast<std::ptrdiff_t>(pages),
                    [](unsigned char r) { return (r & 1) != 0; }))
      same = std::memcmp(map, expected.data() + at, n) == 0;
    munmap(map, n);
    if (!same || !*same) return same;
  }
  return true;
}

}  // namespace

bool acceptableOutputPath(const std::string& path, std::string* error) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is refused even when it points to a regular
  // file or to nothing.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = path + ": " + reason(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  *error = path + ": exists and is not a regular file; refused (it would be replaced)";
  return false;
}

StagedFile::StagedFile(std::string path, int fd, std::string tempName)
    : m_path(std::move(path)), m_fd(fd), m_tempName(std::move(tempName)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_tempName(std::move(other.m_tempName)) {
  other.m_tempName.clear();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (m_fd >= 0) close(std::exchange(m_fd, -1));
  if (!m_tempName.empty()) unlink(m_tempName.c_str());
  m_tempName.clear();
}

std::optional<StagedFile> StagedFile::stage(const std::string& path, std::span<const uint8_t> bytes,
                                            std::string* error) {
  if (!acceptableOutputPath(path, error)) return std::nullopt;
  // Unnamed, the file is made as a plain new file is (0666 less the umask).
  // Read and write: holds() reads it back through this descriptor.
  int fd = open(folderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  std::string tempName;
  if (fd < 0 && noUnnamedFiles(errno)) {
    std::string tmpl = temporaryBeside(path, ".XXXXXX");
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd >= 0) tempName = name.data();
  }
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + reason(errno);
    return std::nullopt;
  }
  StagedFile staged(path, fd, tempName);
  auto fail = [&](const std::string& what, int err) {
    staged.discard();
    *error = path + ": " + what + ": " + reason(err);
    return std::nullopt;
  };
  if (!tempName.empty()) {
    // mkstemp makes the file 0600; give it the mode a plain new file would have.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) return fail("cannot set the permissions", errno);
  }
  if (!writeAll(fd, bytes)) return fail("cannot write", errno);
  if (fsync(fd) != 0) return fail("cannot flush to disk", errno);
  // A named file is closed now, so that a delayed write error shows before it is committed;
  // an unnamed one stays open until it is linked.
  if (!tempName.empty() && close(std::exchange(staged.m_fd, -1)) != 0) return fail("cannot write", errno);
  return staged;
}

bool StagedFile::name(std::string* error) {
  if (!m_tempName.empty()) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporaryBeside(m_path, "." + randomSuffix());
    const int err = platform::linux_support::linkUnnamedFile(m_fd, AT_FDCWD, candidate.c_str());
    if (err == EEXIST) continue;
    if (err != 0) {
      discard();
      *error = m_path + ": cannot create a temporary file beside it: " + reason(err);
      return false;
    }
    m_tempName = std::move(candidate);  // without allocating: the link exists now
    if (close(std::exchange(m_fd, -1)) != 0) {
      const int closeErr = errno;
      discard();
      *error = m_path + ": cannot write: " + reason(closeErr);
      return false;
    }
    return true;
  }
  discard();
  *error = m_path + ": cannot create a temporary file beside it: " + reason(EEXIST);
  return false;
}

bool StagedFile::holds(std::span<const uint8_t> expected) const {
  if (m_fd >= 0 && m_tempName.empty()) {
    if (const std::optional<bool> same = residentBytesAre(m_fd, expected)) return *same;
  }
  // Through the descriptor it was written with, or, once that is closed, through its
  // temporary name, never followed.
  const platform::linux_support::Fd reopened(
      m_fd < 0 && !m_tempName.empty() ? open(m_tempName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  const int fd = m_fd >= 0 ? m_fd : reopened.get();
  if (fd < 0) return false;
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<uint8_t> piece(std::min(kPiece, expected.size()) + 1);
  for (size_t at = 0;; at += kPiece) {
    const size_t want = std::min(kPiece, expected.size() - at);
    const bool last = at + want == expected.size();
    // One byte more than is left at the end: a longer file differs.
    const size_t got = readAllAt(fd, std::span(piece).first(last ? want + 1 : want), at);
    if (got != want || !std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(want),
                                   expected.begin() + static_cast<std::ptrdiff_t>(at)))
      return false;
    if (last) return true;
  }
}

bool StagedFile::commit(std::string* error) {
  // Asked again: the path may have become something else while the file was written.
  if (!acceptableOutputPath(m_path, error)) {
    discard();
    return false;
  }
  if (!name(error)) return false;
  const std::string folder = folderOf(m_path);  // not after the rename: nothing allocates there
  if (rename(m_tempName.c_str(), m_path.c_str()) != 0) {
    const int err = errno;
    discard();
    *error = m_path + ": cannot move the written file into place: " + reason(err);
    return false;
  }
  m_tempName.clear();
  // On FAT the entry a rename gives a file is written with the file, not with its folder:
  // until both are synced a power cut leaves the name empty, or on the earlier file's freed
  // clusters.
  syncAt(m_path, 0);
  syncAt(folder, O_DIRECTORY);
  return true;
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  std::optional<StagedFile> staged = StagedFile::stage(path, bytes, error);
  return staged && staged->commit(error);
}

bool commitWithManifest(StagedFile& manifest, StagedFile& diff, std::string* error) {
  // Two commits into the same folder take turns, so that one's manifest never ends beside
  // another's diff. Where the folder cannot be locked (a file system without flock), the
  // pair is committed as before.
  const platform::linux_support::Fd folder(open(folderOf(manifest.m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.ok()) {
    while (flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  if (!acceptableOutputPath(manifest.m_path, error)) {
    manifest.discard();
    return false;
  }
  if (!manifest.name(error)) return false;
  const std::string& sumsPath = manifest.m_path;
  // Swapped in, the earlier manifest stands at the temporary name until the diff has landed.
  bool exchanged = renameat2(AT_FDCWD, manifest.m_tempName.c_str(), AT_FDCWD, sumsPath.c_str(), RENAME_EXCHANGE) == 0;
  const bool noneStood = !exchanged && errno == ENOENT;
  if (!exchanged && !noneStood && !noExchange(errno)) {
    const int err = errno;
    manifest.discard();
    *error = sumsPath + ": cannot move the written file into place: " + reason(err);
    return false;
  }
  if (!exchanged && !manifest.commit(error)) return false;
  const auto putBack = [&] {
    if (exchanged && rename(manifest.m_tempName.c_str(), sumsPath.c_str()) == 0) {
      manifest.m_tempName.clear();
    } else {
      // Where the names could not be swapped, whatever diff stood stays without a manifest
      // rather than beside one of another.
      unlink(sumsPath.c_str());
    }
  };
  bool landed = false;
  try {
    landed = diff.commit(error);
  } catch (...) {  // memory running out: the manifest goes back before it is told
    putBack();
    throw;
  }
  if (!landed) {
    putBack();
    return false;
  }
  manifest.discard();  // the earlier manifest, where one was swapped out
  return true;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both values must agree.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tools
