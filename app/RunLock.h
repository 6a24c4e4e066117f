#pragma once
// The lock that lets one run at a time revise a font: an exclusive flock(2) on a lock file,
// held until the process ends. A run over this machine's volumes takes the machine's lock; a
// --volume run takes one lock per folder named, keyed on the folder's device and inode, so
// that runs over other folders go on side by side.
//
// The folder of the lock files: /run/lock for root (and /run/font-reviser, root's own, where
// every root run takes the same locks: a file another user put at a lock's name in /run/lock,
// which is open to all, is passed over), else $XDG_RUNTIME_DIR (when it is a
// folder of ours that no one else may write), else /tmp/font-reviser-<uid> (made 0700). A
// user's run in $XDG_RUNTIME_DIR takes the same locks in /tmp/font-reviser-<uid> as well
// (when that is a private folder of the user's), where the user's runs started without it
// take theirs.

#include <string>
#include <vector>

#include "app/RunObserver.h"

namespace app_run {

inline constexpr const char* kMachineLockName = "font-reviser.lock";

class FileRunLock final : public RunLock {
 public:
  // `volumes`: the folders of a --volume run (empty: the machine). `directory`: where the
  // lock files lie; empty: the folder above for this user.
  explicit FileRunLock(std::vector<std::string> volumes, std::string directory = "");
  // Root's layout with other folders: the locks in `privateDirectory` (made 0755, which must
  // be this user's and writable by no one else) and in `sharedDirectory`, where a name that
  // holds no lock file of this user is passed over.
  FileRunLock(std::vector<std::string> volumes, std::string privateDirectory, std::string sharedDirectory);
  ~FileRunLock() override;
  FileRunLock(const FileRunLock&) = delete;
  FileRunLock& operator=(const FileRunLock&) = delete;

  Result acquire(int64_t* holder, std::string* detail) override;

  // The lock files this run takes, in the order every run takes them; empty with `detail`
  // when they cannot be named.
  std::vector<std::string> lockFiles(std::string* detail) const;
  // After acquire answered held: the lock file and its holder's process id (0 when unknown).
  const std::string& heldFile() const { return m_heldFile; }
  int64_t heldBy() const { return m_heldBy; }

 private:
  void release();
  bool inSharedDirectory(const std::string& file) const;

  std::vector<std::string> m_volumes;
  std::string m_directory;
  std::string m_privateDirectory;
  std::string m_sharedDirectory;
  std::vector<int> m_fds;
  // The volumes' folders, held with their locks.
  std::vector<int> m_folders;
  std::string m_heldFile;
  int64_t m_heldBy = 0;
};

// The folder of the lock files for this user, made when needed; empty with `detail` when
// there is none that is safe.
std::string lockDirectory(std::string* detail);
// The one below /tmp (/tmp/font-reviser-<uid>), made when needed; empty with `detail` when
// it is not a private folder of this user.
std::string temporaryLockDirectory(std::string* detail);
// Root's own folder of lock files at `folder`, made when needed; empty with `detail` when it
// is not a folder of this user's that no one else may change.
std::string rootLockDirectory(const std::string& folder, std::string* detail);

}  // namespace app_run
