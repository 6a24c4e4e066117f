#include "app/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Path.h"

namespace app_run {
namespace {

constexpr const char* kRootLockDirectory = "/run/lock";
// Root's own folder of lock files, below /run, where no one else can make a file: every root
// run takes its locks there, so that a file another user put in /run/lock (open to all) at a
// lock's name can hold no root run back; the locks in /run/lock are taken as well where they
// are root's own.
constexpr const char* kRootPrivateLockDirectory = "/run/font-reviser";
constexpr const char* kTemporaryLockPrefix = "/tmp/font-reviser-";
// Longest holder text read back from a lock file.
constexpr size_t kHolderTextSize = 32;

std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// A real folder of ours that no one else may write into.
bool isPrivateFolder(const std::string& path) {
  // lstat does not follow a link, so a link to a suitable folder is refused. Mode 0755 passes,
  // 0770 does not.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `folder`, made with `mode` when it is not there, if it is then a real folder of ours that no
// one else may write into; else empty, with `detail` ending in `refusal`.
std::string madePrivateFolder(const std::string& folder, mode_t mode, const char* refusal, std::string* detail) {
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    *detail = reason(folder, errno);
    return "";
  }
  if (!isPrivateFolder(folder)) {
    *detail = folder + refusal;
    return "";
  }
  return folder;
}

// The spare zero byte ends the text for strtoll: "4711\n" gives 4711. An empty or unreadable file,
// or text without a positive number, gives 0, meaning the holder is unknown.
int64_t readHolder(int fd) {
  char text[kHolderTextSize + 1] = {};
  const ssize_t n = ::pread(fd, text, kHolderTextSize, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long long pid = std::strtoll(text, &end, 10);
  return pid > 0 ? pid : 0;
}

}  // namespace

std::string lockDirectory(std::string* detail) {
  if (::geteuid() == 0) {
    struct stat st {};
    if (::stat(kRootLockDirectory, &st) != 0 || !S_ISDIR(st.st_mode)) {
      *detail = std::string(kRootLockDirectory) + " is no folder";
      return "";
    }
    return kRootLockDirectory;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && isPrivateFolder(runtime)) return runtime;
  return temporaryLockDirectory(detail);
}

std::string rootLockDirectory(const std::string& folder, std::string* detail) {
  return madePrivateFolder(folder, 0755, " is not a folder of root's that only root may change", detail);
}

std::string temporaryLockDirectory(std::string* detail) {
  return madePrivateFolder(kTemporaryLockPrefix + std::to_string(::geteuid()), 0700,
                           " is not a private folder of this user", detail);
}

FileRunLock::FileRunLock(std::vector<std::string> volumes, std::string directory)
    : m_volumes(std::move(volumes)), m_directory(std::move(directory)) {
  if (m_directory.empty() && ::geteuid() == 0) {
    m_privateDirectory = kRootPrivateLockDirectory;
    m_sharedDirectory = kRootLockDirectory;
  }
}

FileRunLock::FileRunLock(std::vector<std::string> volumes, std::string privateDirectory, std::string sharedDirectory)
    : m_volumes(std::move(volumes)),
      m_directory(sharedDirectory),
      m_privateDirectory(std::move(privateDirectory)),
      m_sharedDirectory(std::move(sharedDirectory)) {}

FileRunLock::~FileRunLock() { release(); }

void FileRunLock::release() {
  for (int fd : m_fds) ::close(fd);
  m_fds.clear();
  for (int fd : m_folders) ::close(fd);
  m_folders.clear();
}

std::vector<std::string> FileRunLock::lockFiles(std::string* detail) const {
  std::vector<std::string> directories{m_directory.empty() ? lockDirectory(detail) : m_directory};
  if (directories[0].empty()) return {};
  if (!m_privateDirectory.empty()) {
    std::string own = rootLockDirectory(m_privateDirectory, detail);
    if (own.empty()) return {};
    directories.push_back(std::move(own));
  }
  // A run of this user started without the session's runtime folder (from cron, over ssh)
  // takes its locks below /tmp: a run in the session takes those as well, or both would run.
  if (m_directory.empty() && ::geteuid() != 0) {
    std::string unused;
    std::string shared = temporaryLockDirectory(&unused);
    if (!shared.empty() && shared != directories[0]) directories.push_back(std::move(shared));
  }
  std::vector<std::string> names;
  if (m_volumes.empty()) names.push_back(kMachineLockName);
  for (const std::string& volume : m_volumes) {
    struct stat st {};
    if (::stat(volume.c_str(), &st) != 0) {
      *detail = reason(volume, errno);
      return {};
    }
    char name[96];
    std::snprintf(name, sizeof name, "font-reviser-volume-%llx-%llx.lock", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // A folder named twice (through a link, a bind mount) is one folder, locked once.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  std::vector<std::string> files;
  for (const std::string& directory : directories)
    for (const std::string& name : names) files.push_back(directory + "/" + name);
  // Every run takes them in one order: two runs over the same folders, named in another
  // order, would each hold one, be refused the other, and both give up.
  std::sort(files.begin(), files.end());
  return files;
}

bool FileRunLock::inSharedDirectory(const std::string& file) const {
  return !m_privateDirectory.empty() && platform::deletingLastPathComponent(file) == m_sharedDirectory;
}

RunLock::Result FileRunLock::acquire(int64_t* holder, std::string* detail) {
  *holder = 0;
  if (!m_fds.empty()) return Result::taken;
  // Each folder is held while its lock is, from before it is named: on an overlay over another
  // file system a folder no one holds may be read in again under a new inode number, and the
  // next run would take another lock for it.
  for (const std::string& volume : m_volumes)
    if (const int fd = ::open(volume.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0) m_folders.push_back(fd);
  const std::vector<std::string> files = lockFiles(detail);
  if (files.empty()) {
    release();
    return Result::failed;
  }
  for (const std::string& file : files) {
    // Never through a link, never someone else's file: the folder may be shared (/run/lock).
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    // A link or a folder put at a lock's name there, as another user's file.
    if (fd < 0 && inSharedDirectory(file) && (errno == ELOOP || errno == EISDIR || errno == EACCES)) continue;
    if (fd < 0) {
      *detail = reason(file, errno);
      release();
      return Result::failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
      ::close(fd);
      // Another user's file at a lock's name in the folder open to all holds no run back:
      // root's own folder has the same lock, which every root run takes.
      if (inSharedDirectory(file)) continue;
      *detail = file + " is not a lock file of this user";
      release();
      return Result::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) *holder = readHolder(fd);
      ::close(fd);
      release();
      if (err == EWOULDBLOCK) {
        *detail = file;
        m_heldFile = file;
        m_heldBy = *holder;
        return Result::held;
      }
      *detail = reason(file, err);
      return Result::failed;
    }
    // Who holds it, for the run that comes second.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // The lock holds all the same; only the holder's id is missing.
    }
    m_fds.push_back(fd);
  }
  return Result::taken;
}

}  // namespace app_run
