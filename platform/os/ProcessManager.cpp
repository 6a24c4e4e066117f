/*
 * Answers process queries from a /proc-style tree: a caller steps through serial numbers with
 * GetNextProcess, turns one into a path with GetProcessBundleLocation and that path into a UTF-16
 * name with FSGetCatalogInfo. The serial number carries the pid itself, so no lookup table is
 * needed. The walk's pid list is the only state that changes after construction, and the mutex
 * guards it. Details of a process are read afresh on each call, so one that has exited is skipped
 * or reported as not found.
 */
#include "platform/os/ProcessManager.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kBundleSuffix = ".app";

std::optional<uint32_t> parsePid(const char* name) {
  // Refusing a leading zero along with names such as "self" means the result is never 0, the value
  // GetNextProcess uses for the start of a walk.
  if (name[0] < '1' || name[0] > '9') return std::nullopt;
  uint64_t value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::vector<uint32_t> listPids(const std::string& root) {
  std::vector<uint32_t> pids;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir.get()))
    if (const auto pid = parsePid(entry->d_name)) pids.push_back(*pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The real user id on the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> processUid(const std::string& processDir) {
  std::ifstream in(processDir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    // Starts just past "Uid:". The line holds several ids and the real one comes first, so with
    // 1000 and then 1001 the digit loop stops at the blank between them and gives 1000.
    size_t i = 4;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
    uint64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      value = value * 10 + static_cast<uint64_t>(line[i] - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

// The target of /proc/<pid>/exe; none for kernel threads, vanished processes and links we may
// not read.
std::optional<std::string> processExecutable(const std::string& processDir) {
  const std::string link = processDir + "/exe";
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink neither terminates the string nor reports truncation, so a completely filled buffer
  // counts as failure. Refusing an empty target lets callers use front().
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// UTF-8 to UTF-16, refusing malformed, overlong and surrogate sequences.
std::optional<std::u16string> utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    size_t len = 0;
    if (b0 < 0x80) { cp = b0; len = 1; }
    else if (b0 >= 0xc2 && b0 <= 0xdf) { cp = b0 & 0x1f; len = 2; }
    else if (b0 >= 0xe0 && b0 <= 0xef) { cp = b0 & 0x0f; len = 3; }
    else if (b0 >= 0xf0 && b0 <= 0xf4) { cp = b0 & 0x07; len = 4; }
    else return std::nullopt;
    if (len > s.size() - i) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3f);
    }
    // These ranges can be tested only on the finished code point: E0 80 80 passes the byte tests
    // above but gives 0, below 0x800, so it is overlong.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return std::nullopt;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (cp >> 10));
      out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace

ProcProcessManager::ProcProcessManager(std::string procRoot) : ProcProcessManager(std::move(procRoot), ::getuid()) {}

ProcProcessManager::ProcProcessManager(std::string procRoot, uid_t uid)
    : m_procRoot(std::move(procRoot)), m_uid(uid) {}

namespace {

// The pid behind a serial number that names a listed process (or this process), else none.
std::optional<uint32_t> pidOf(const ProcessSerialNumber& psn) {
  if (psn.highLongOfPSN == kLinuxProcessHigh && psn.lowLongOfPSN != 0) return psn.lowLongOfPSN;
  if (psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kCurrentProcess) return static_cast<uint32_t>(::getpid());
  return std::nullopt;
}

}  // namespace

OSErr ProcProcessManager::GetNextProcess(ProcessSerialNumber* psn) {
  if (!psn) return paramErr;
  uint32_t after = 0;
  if (!(psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kNoProcess)) {
    if (psn->highLongOfPSN != kLinuxProcessHigh || psn->lowLongOfPSN == 0) return paramErr;
    after = psn->lowLongOfPSN;
  }
  std::lock_guard lock(m_mutex);
  // The list is shared by all callers: a new walk replaces it, and a walk already under way goes
  // on from its own pid in the new list.
  if (after == 0 || m_walkPids.empty()) m_walkPids = listPids(m_procRoot);
  // Searching for the first greater pid, which needs the sorted list, lets the walk go on even
  // when the previous process has ended: with 10, 20, 30 and after at 20, it resumes at 30.
  for (auto it = std::upper_bound(m_walkPids.begin(), m_walkPids.end(), after); it != m_walkPids.end(); ++it) {
    const uint32_t pid = *it;
    const std::string dir = m_procRoot + "/" + std::to_string(pid);
    const auto uid = processUid(dir);
    if (!uid || *uid != m_uid || !processExecutable(dir)) continue;
    *psn = ProcessSerialNumber{kLinuxProcessHigh, pid};
    return noErr;
  }
  return procNotFound;
}

OSErr ProcProcessManager::GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location) {
  if (!psn || !location) return paramErr;
  const auto pid = pidOf(*psn);
  if (!pid) return paramErr;
  const auto executable = processExecutable(m_procRoot + "/" + std::to_string(*pid));
  if (!executable || executable->front() != '/') return procNotFound;
  location->path = bundleLocationOfExecutable(*executable);
  return noErr;
}

OSErr ProcProcessManager::FSGetCatalogInfo(const FSRef* location, HFSUniStr255* name) {
  if (!location || !name) return paramErr;
  std::string_view path = location->path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty()) return paramErr;
  const auto utf16 = utf8ToUtf16(last);
  // The limit counts UTF-16 units, so a character beyond U+FFFF uses two of the 255. Testing
  // before the copy keeps it within the fixed array and leaves *name untouched on failure.
  if (!utf16 || utf16->size() > HFSUniStr255::kMaxLength) return fnfErr;
  *name = HFSUniStr255{};
  name->length = static_cast<uint16_t>(utf16->size());
  std::copy(utf16->begin(), utf16->end(), name->unicode);
  return noErr;
}

std::string bundleLocationOfExecutable(const std::string& executable) {
  // Walk the enclosing directories from the nearest outwards.
  size_t end = executable.rfind('/');
  // end is the slash that closes the directory name under test, so the executable's own name is
  // not considered. For "/opt/Font Book.app/Contents/MacOS/Font Book" the names tested are
  // "MacOS", "Contents" and "Font Book.app", and the last match cuts the path there. Stopping at 0
  // also keeps end - 1 from wrapping.
  while (end != std::string::npos && end > 0) {
    const size_t start = executable.rfind('/', end - 1);
    const size_t nameStart = start == std::string::npos ? 0 : start + 1;
    const std::string_view name(executable.data() + nameStart, end - nameStart);
    if (name.size() >= kBundleSuffix.size() &&
        name.substr(name.size() - kBundleSuffix.size()) == kBundleSuffix)
      return executable.substr(0, end);
    if (start == std::string::npos) break;
    end = start;
  }
  return executable;
}

ProcessManager& systemProcessManager() {
  // Built on the first call, which the language makes thread-safe; the user id is read then and
  // kept for the life of the program.
  static ProcProcessManager manager;
  return manager;
}

}  // namespace platform
