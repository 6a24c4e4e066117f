#pragma once
// The lock that lets one run at a time revise a font: an exclusive flock(2) on a lock file,
// held until the process ends. A run over this machine's volumes takes the machine's lock; a
// --volume run takes one lock per folder named, keyed on the folder's device and inode, so
// that runs over other folders go on side by side.
//
// The folder of the lock files: /run/lock for root, else $XDG_RUNTIME_DIR (when it is a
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

  std::vector<std::string> m_volumes;
  std::string m_directory;
  std::vector<int> m_fds;
  std::string m_heldFile;
  int64_t m_heldBy = 0;
};

// The folder of the lock files for this user, made when needed; empty with `detail` when
// there is none that is safe.
std::string lockDirectory(std::string* detail);
// The one below /tmp (/tmp/font-reviser-<uid>), made when needed; empty with `detail` when
// it is not a private folder of this user.
std::string temporaryLockDirectory(std::string* detail);

}  // namespace app_run
