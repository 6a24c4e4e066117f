// The Carbon Process Manager and File Manager calls that the Font Book check makes, on Linux:
// the process list comes from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/MacTypes.h"

namespace platform {

struct ProcessSerialNumber {
  uint32_t highLongOfPSN = 0;
  uint32_t lowLongOfPSN = 0;
};
// {0, 0}: "no process", where GetNextProcess starts; {0, 1}: the system process.
constexpr uint32_t kNoProcess = 0;
constexpr uint32_t kSystemProcess = 1;
constexpr uint32_t kCurrentProcess = 2;
// A process found in /proc has the serial number {kLinuxProcessHigh, pid}, so that no pid
// collides with the special numbers above.
constexpr uint32_t kLinuxProcessHigh = 1;

constexpr bool operator==(const ProcessSerialNumber& a, const ProcessSerialNumber& b) {
  return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

// A file-system location (Carbon's FSRef): an absolute path.
struct FSRef {
  std::string path;
};

// A file name of at most 255 UTF-16 code units (Carbon's HFSUniStr255).
struct HFSUniStr255 {
  static constexpr uint16_t kMaxLength = 255;
  uint16_t length = 0;
  char16_t unicode[kMaxLength] = {};

  std::u16string str() const { return std::u16string(unicode, length); }
};

class ProcessManager {
 public:
  virtual ~ProcessManager() = default;

  // Replaces *psn by the serial number of the process that follows it; {0, 0} asks for the
  // first. procNotFound when there is no further process, paramErr for a null pointer or a
  // serial number that names no listed process kind.
  virtual OSErr GetNextProcess(ProcessSerialNumber* psn) = 0;
  // The location of the process's application bundle. procNotFound when the process is gone
  // or has no executable, paramErr for a null pointer.
  virtual OSErr GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location) = 0;
  // The file name (last path component) of a location. paramErr for a null pointer or an
  // empty name, fnfErr when the name is not valid UTF-8 or longer than 255 UTF-16 units.
  virtual OSErr FSGetCatalogInfo(const FSRef* location, HFSUniStr255* name) = 0;
};

// The Linux process list, read from a /proc tree: the pids when a walk starts ({0, 0}), kept
// for that walk's later calls, each of which then reads only the processes it passes over,
// so that a walk over n processes reads the tree's listing once and not n times (a root run
// on a server with thousands). A process started during a walk is listed by the next one.
//  - Listed processes: the numeric entries of the tree whose `status` file gives, on its
//    "Uid:" line, the real user id `uid`, and whose `exe` link can be read (kernel threads and
//    other users' processes have none); in rising pid order.
//  - Bundle location: the nearest enclosing directory of the `exe` link's target whose name
//    ends in ".app" (case-sensitive), else the executable itself.
class ProcProcessManager final : public ProcessManager {
 public:
  // `procRoot` for tests (a fixture tree with `exe` symlinks); `uid` defaults to getuid().
  explicit ProcProcessManager(std::string procRoot = "/proc");
  ProcProcessManager(std::string procRoot, uid_t uid);

  OSErr GetNextProcess(ProcessSerialNumber* psn) override;
  OSErr GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location) override;
  OSErr FSGetCatalogInfo(const FSRef* location, HFSUniStr255* name) override;

 private:
  std::string m_procRoot;
  uid_t m_uid;
  std::mutex m_mutex;
  std::vector<uint32_t> m_walkPids;  // in rising order
};

// The location rule above on an executable path ("/opt/Font Book.app/Contents/MacOS/Font
// Book" -> "/opt/Font Book.app"); exposed for tests.
std::string bundleLocationOfExecutable(const std::string& executable);

// This machine's process list (a process-wide ProcProcessManager on /proc).
ProcessManager& systemProcessManager();

}  // namespace platform
