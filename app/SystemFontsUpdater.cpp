/*
 * Passes a font to the inner updater first and, when that is denied access in a system folder,
 * asks a privileged helper process to do it. The helper is started on first need and kept for
 * later fonts; path lines go out and answer lines come back over one socket pair. Once it fails it
 * is not started again, and the inner result stands.
 */
#include "app/SystemFontsUpdater.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "sysfonts/HelperProtocol.h"
#include "sysfonts/SystemFontFolders.h"

extern char** environ;

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kHelperName = "font-reviser-helper";

bool isExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

}  // namespace

SystemFontsUpdater::SystemFontsUpdater(FontUpdater& inner, std::vector<std::string> helperCommand,
                                       std::vector<std::string> folders)
    : m_inner(inner), m_command(std::move(helperCommand)), m_folders(std::move(folders)) {
  // The targets' paths are resolved; so is a system folder that is a link (the helper, too,
  // judges by the resolved folder).
  const size_t named = m_folders.size();
  // Runs over the count taken beforehand, so that the resolved folders appended here are not
  // resolved again.
  for (size_t i = 0; i < named; ++i) {
    char resolved[PATH_MAX];
    if (::realpath(m_folders[i].c_str(), resolved) != nullptr && m_folders[i] != resolved) m_folders.push_back(resolved);
  }
}

SystemFontsUpdater::~SystemFontsUpdater() { stopHelper(); }

std::vector<std::string> SystemFontsUpdater::pkexecCommand(const std::string& helperPath) {
  if (!isExecutable(kPkexec) || !isExecutable(helperPath)) return {};
  return {kPkexec, helperPath};
}

std::string SystemFontsUpdater::helperBesideProgram(const std::string& programPath) {
  const size_t slash = programPath.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string dir = programPath.substr(0, slash);
  for (const std::string& candidate : {dir + "/" + FR_HELPER_FROM_BINDIR, dir + "/" + kHelperName}) {
    char resolved[PATH_MAX];
    if (::realpath(candidate.c_str(), resolved) != nullptr && isExecutable(resolved)) return resolved;
  }
  return {};
}

UpdateResult SystemFontsUpdater::updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context,
                                            int32_t total, int32_t index) {
  const UpdateResult result = m_inner.updateFont(target, progress, context, total, index);
  if (result != UPDATE_ERR_ACCESS || m_command.empty() || m_state == Helper::Unavailable) return result;
  // The file the scan resolved, which is what the helper checks and replaces.
  std::string path = target.getString(FontInfo::kRealPath).value_or("");
  if (path.empty()) path = target.getString(FontInfo::kFullPath).value_or("");
  // A newline ends a request, so a path that holds one would reach the helper as two.
  if (path.find('\n') != std::string::npos || !sysfonts::isBelowAnyFolder(path, m_folders)) return result;
  if (m_state == Helper::NotStarted && !startHelper()) return result;
  return ask(path).value_or(result);
}

bool SystemFontsUpdater::startHelper() {
  // Set first, so that a failure below leaves it in force: the user is not asked again for the
  // next font.
  m_state = Helper::Unavailable;
  int ends[2];
  // Close-on-exec keeps both ends out of the child except as the dup2 copies, which lose the flag.
  // Had the child a copy of our end, it would not see its input end.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (std::string& arg : m_command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int status = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // Our copy of the child's end must go too: while it is open, recv would not report the end when
  // the helper exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (status != 0) {
    ::close(ends[0]);
    return false;
  }
  ++m_starts;
  m_pid = pid;
  m_socket = ends[0];
  m_state = Helper::Running;
  return true;
}

std::optional<UpdateResult> SystemFontsUpdater::ask(const std::string& path) {
  const std::string request = path + "\n";
  for (size_t sent = 0; sent < request.size();) {
    // Without MSG_NOSIGNAL, writing to a helper that has exited would kill this program by
    // SIGPIPE.
    const ssize_t n = ::send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stopHelper();
      return std::nullopt;
    }
    sent += static_cast<size_t>(n);
  }
  while (true) {
    // Looks in m_pending before reading, as one recv may bring part of a line or more than one.
    const size_t newline = m_pending.find('\n');
    if (newline != std::string::npos) {
      const std::string line = m_pending.substr(0, newline);
      m_pending.erase(0, newline + 1);
      const std::optional<UpdateResult> result = sysfonts::parseAnswer(line);
      // An answer that cannot be parsed ends the helper, since requests and answers may be out of
      // step from then on.
      if (!result) stopHelper();
      return result;
    }
    char buffer[512];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || m_pending.size() > sysfonts::kMaxRequestLength * 2) {
      // pkexec refused (the user dismissed the dialog, or is not authorised), or the helper ended.
      stopHelper();
      return std::nullopt;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

void SystemFontsUpdater::stopHelper() {
  if (m_state == Helper::Running) m_state = Helper::Unavailable;
  // Closing comes before waitpid: the helper exits at the end of its input, so waiting first would
  // block.
  if (m_socket >= 0) {
    ::close(m_socket);
    m_socket = -1;
  }
  if (m_pid > 0) {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
}
