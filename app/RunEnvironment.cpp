#include "app/RunEnvironment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "app/SandboxFileSystem.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/LinuxSupport.h"
#include "platform/SystemServices.h"
#include "platform/os/DBusRestartTransport.h"
#include "platform/os/ProcessManager.h"
#include "platform/os/SystemLog.h"
#include "platform/os/SystemVersion.h"
#include "sysfonts/SystemFontFolders.h"

namespace app_run {
namespace {

constexpr const char* kStateFolder = "font-reviser";
constexpr const char* kLastRunName = "last-run.json";
constexpr const char* kRootStateFolder = "/var/lib/font-reviser";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kReportMode = 0644;

// gethostname need not terminate a name it cuts short, so the last byte of the zeroed buffer is
// kept out of its reach.
std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// A relative value counts as unset, like an empty one; otherwise the report's place would depend
// on the working directory.
std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

// Creates every prefix in turn: for "/a/b" first "/a", then "/a/b" once no further slash is found.
// The search starts at 1 because the root slash would give an empty name. EEXIST also accepts a
// plain file of that name; the next step inside it then fails.
bool makeFolders(const std::string& folder, std::string* detail) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      *detail = part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

enum class Step { safe, missing, unsafe };

// One item on the way to root's report folder: root's own, and a folder no one else may write
// into (a sticky one, as /tmp, keeps root's entries root's); a link of root's is taken.
Step stepOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Step::missing : Step::unsafe;
  if (st.st_uid != 0) return Step::unsafe;
  if (S_ISLNK(st.st_mode)) return Step::safe;
  if (!S_ISDIR(st.st_mode)) return Step::unsafe;
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return othersWrite && (st.st_mode & S_ISVTX) == 0 ? Step::unsafe : Step::safe;
}

// Each item from the top down to `path` until the first that is missing; `deepest` is the
// last one met.
bool stepsSafe(const std::string& path, std::string* deepest) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    const Step step = stepOf(part);
    if (step == Step::unsafe) return false;
    if (step == Step::missing) return true;
    *deepest = part;
    if (slash == std::string::npos) return true;
  }
}

// Root's report may name a folder of a user's (a preserved XDG_STATE_HOME): root makes or
// writes nothing where another user could change what a path resolves to, neither as named
// nor as resolved. What is missing below the last folder met is root's to make.
bool onlyRootCanChange(const std::string& folder) {
  std::string deepest = "/";
  if (stepOf("/") != Step::safe || !stepsSafe(folder, &deepest)) return false;
  char resolved[PATH_MAX];
  if (::realpath(deepest.c_str(), resolved) == nullptr) return false;
  std::string ignored;
  return std::string(resolved) == "/" || stepsSafe(resolved, &ignored);
}

// write may take only part of the text or be interrupted by a signal, so the loop goes on from the
// bytes already done.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string lastRunPath() {
  if (std::string state = absoluteEnv("XDG_STATE_HOME"); !state.empty()) {
    return state + "/" + kStateFolder + "/" + kLastRunName;
  }
  // Asked before HOME, so a root run that kept the calling user's HOME leaves no root-owned files
  // there.
  if (::geteuid() == 0) return std::string(kRootStateFolder) + "/" + kLastRunName;
  if (std::string home = absoluteEnv("HOME"); !home.empty()) {
    return home + "/.local/state/" + kStateFolder + "/" + kLastRunName;
  }
  return "";
}

bool replaceFile(const std::string& path, const std::string& text, std::string* detail) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
    *detail = path + ": " + std::strerror(EINVAL);
    return false;
  }
  const std::string folder = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  // The folders above the report's own are the configured ones, taken as they resolve; the
  // report's folder and the report are reached through descriptors without following a link,
  // and the folder must be this user's: root never writes through a link that another user
  // put in a folder of theirs.
  const size_t parentSlash = folder.rfind('/');
  const std::string parent = parentSlash == 0 ? "/" : folder.substr(0, parentSlash);
  const std::string leaf = folder.substr(parentSlash + 1);
  // Checked again once made: in a shared folder (/tmp) another user may have put a link at a
  // name still missing before.
  const bool root = ::geteuid() == 0;
  const auto othersMayChange = [&] {
    if (!root || onlyRootCanChange(parent)) return false;
    *detail = parent + ": a folder of another user, or one that others may change";
    return true;
  };
  if (othersMayChange()) return false;
  if (parent != "/" && !makeFolders(parent, detail)) return false;
  if (othersMayChange()) return false;
  const platform::linux_support::Fd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.ok()) {
    *detail = parent + ": " + std::strerror(errno);
    return false;
  }
  if (::mkdirat(parentFd.get(), leaf.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    *detail = folder + ": " + std::strerror(errno);
    return false;
  }
  const platform::linux_support::Fd dirFd(
      ::openat(parentFd.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.ok()) {
    *detail = folder + ": " +
              (errno == ELOOP || errno == ENOTDIR ? std::string("not a folder (a link is not followed)")
                                                  : std::string(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  if (::fstat(dirFd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    *detail = folder + ": a folder of another user";
    return false;
  }
  // A new file beside it, created exclusively, then renamed over it.
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::openat(dirFd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kReportMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  platform::linux_support::Fd file(fd);
  if (!file.ok()) {
    *detail = folder + ": " + std::strerror(errno);
    return false;
  }
  const bool written = ::fchmod(file.get(), kReportMode) == 0 && writeAll(file.get(), text) && ::fsync(file.get()) == 0;
  const int err = errno;
  file.close();
  if (!written || ::renameat(dirFd.get(), temporary.c_str(), dirFd.get(), name.c_str()) != 0) {
    *detail = path + ": " + std::strerror(written ? errno : err);
    ::unlinkat(dirFd.get(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool writeReportFile(const std::string& path, const std::string& text, std::string* detail) {
  // Not through a link at the name, nor into a FIFO or device (O_NONBLOCK: a FIFO without a
  // reader is refused rather than waited on), nor into a file of another user; what was
  // there is only cut once it is known to be this user's own file.
  const platform::linux_support::Fd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kReportMode));
  if (!file.ok()) {
    // ENXIO: a FIFO that no one reads.
    *detail = errno == ELOOP   ? std::string("a link (not followed)")
              : errno == ENXIO ? std::string("not a regular file")
                               : std::string(std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    *detail = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    *detail = !S_ISREG(st.st_mode) ? "not a regular file" : "a file of another user";
    return false;
  }
  if (::ftruncate(file.get(), 0) != 0 || !writeAll(file.get(), text)) {
    *detail = std::strerror(errno);
    return false;
  }
  return true;
}

RunEnvironment::RunEnvironment(const app_cli::Options& options, std::ostream& printedRestart,
                               bool systemFontsHelper)
    : m_options(options), m_lock(options.volumes) {
  const bool sandbox = !options.volumes.empty();
  if (sandbox) {
    m_fs = std::make_unique<SandboxFileSystem>(options.volumes);
  } else {
    m_fs = std::make_unique<platform::LinuxFileSystem>();
  }
  if (!options.resources.empty()) m_fs->setResourceDirectory(options.resources);
  // Published before the engine and the controller use the shared FontCheckCtrl slot, so that its
  // inventory is read from the same file system they work on.
  FontCheckCtrl::setSharedFileSystem(m_fs.get());

  std::unique_ptr<platform::AppleEventTransport> transport;
  if (sandbox) {
    transport = std::make_unique<platform::PrintingAppleEventTransport>(printedRestart);
  } else {
    transport = platform::makeDBusRestartTransport();
  }
  m_appleEvents = std::make_unique<platform::AppleEventManager>(std::move(transport));

  // The engine gets the shared slot, the same one the controller falls back to when services()
  // passes null for fontCheck.
  m_engine = std::make_unique<EngineFontUpdater>(*m_fs, platform::systemServices(), FontCheckCtrl::sharedSlot());
  if (systemFontsHelper) {
    char self[PATH_MAX] = {};
    // readlink writes no terminator, so the string is built from the returned length; a failure
    // gives an empty program path.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    m_systemFonts = std::make_unique<SystemFontsUpdater>(
        *m_engine, SystemFontsUpdater::pkexecCommand(SystemFontsUpdater::helperBesideProgram(program)),
        sysfonts::systemFontFolders());
  }

  RunSettings settings;
  settings.programVersion = app_cli::programVersion();
  settings.host = hostName();
  settings.mode = options.unattended ? "unattended" : "wizard";
  settings.check = options.check;
  settings.sandbox = sandbox;
  // The restart option counts only in an unattended run; the wizard is recorded as "ask" whatever
  // the option says.
  settings.restartMode = !options.unattended                               ? "ask"
                         : options.restart == app_cli::RestartMode::request ? "request"
                                                                            : "never";
  settings.startedAt = static_cast<int64_t>(std::time(nullptr));
  m_recorder = std::make_unique<RunRecorder>(std::move(settings), *m_fs, &platform::logToSystem);
}

// The shared pointer is cleared in the body, which runs before the members, m_fs among them, are
// destroyed.
RunEnvironment::~RunEnvironment() { FontCheckCtrl::setSharedFileSystem(nullptr); }

MainCtrlServices RunEnvironment::services(platform::ui::UiServices& ui) {
  // The system fonts updater, where present, is built around the engine and takes its place. The
  // cast is needed because the two pointer types have no common type of their own.
  FontUpdater* updater = m_systemFonts ? static_cast<FontUpdater*>(m_systemFonts.get()) : m_engine.get();
  // The values are matched by position, so their order must follow the fields of MainCtrlServices.
  // The single null is fontCheck.
  return MainCtrlServices{ui,
                          *m_fs,
                          platform::systemServices(),
                          platform::systemVersionSource(),
                          platform::systemProcessManager(),
                          *m_appleEvents,
                          updater,
                          nullptr,
                          &m_fontCache,
                          m_recorder.get(),
                          &m_lock};
}

int RunEnvironment::finish() {
  const RunReport report = m_recorder->finish(static_cast<int64_t>(std::time(nullptr)));
  const std::string json = reportJson(report);
  std::string detail;
  // A dry run writes nothing, and leaves the account of the last real run as it was.
  const std::string lastRun = m_options.check ? std::string() : lastRunPath();
  if (!m_options.check && lastRun.empty()) {
    std::cerr << "font-reviser: no folder for last-run.json (neither XDG_STATE_HOME nor HOME is set)\n";
  } else if (!lastRun.empty() && !replaceFile(lastRun, json, &detail)) {
    std::cerr << "font-reviser: cannot write the run's report: " << detail << "\n";
  }
  if (m_options.report) {
    if (*m_options.report == "-") {
      // Written and checked as a FILE is: a report that does not land is told, not lost.
      std::cout.flush();
      if (!writeAll(STDOUT_FILENO, json)) {
        std::cerr << "font-reviser: cannot write --report -: " << std::strerror(errno) << "\n";
      }
    } else if (!writeReportFile(*m_options.report, json, &detail)) {
      std::cerr << "font-reviser: cannot write --report " << *m_options.report << ": " << detail << "\n";
    }
  }
  if (report.lockHeld) {
    std::cerr << "font-reviser: another run "
              << (m_lock.heldBy() > 0 ? "(process " + std::to_string(m_lock.heldBy()) + ") " : std::string())
              << "holds the lock " << m_lock.heldFile() << "\n";
  }
  return report.exitStatus;
}

}  // namespace app_run
