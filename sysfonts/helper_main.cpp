// font-reviser-helper: revises, as root, the fonts in the system font folders that the wizard
// could not replace itself. Started by the wizard through pkexec, never by hand.
//
// Standard input: one installed path per line. Standard output: one answer line per path
// (HelperProtocol.h). It takes no argument and reads no environment variable but pkexec's
// PKEXEC_UID (the user who asked, whose own fonts it may revise beside root's; it can only
// narrow what is revised): the diff files are those of its own installed Resources folder,
// the folders it revises in are built in.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/LinuxFileSystem.h"
#include "platform/LinuxSupport.h"
#include "platform/NoMemory.h"
#include "platform/SystemServices.h"
#include "sysfonts/HelperFolders.h"
#include "sysfonts/HelperProtocol.h"
#include "sysfonts/HelperRun.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;
constexpr const char* kSafePath = "/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kFcCache = "/usr/bin/fc-cache";

// The user who asked: pkexec's PKEXEC_UID, else the real user.
uid_t callerId() {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr || *text == '\0') return ::getuid();
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > static_cast<unsigned long>(static_cast<uid_t>(-1) - 1))
    return 0;  // unreadable: root's fonts only
  return static_cast<uid_t>(value);
}

// The system's font cache of the folders whose fonts were revised is written anew, as only
// root may (the wizard's own refresh reaches the user's cache only). Its output must not mix
// with the answers.
void refreshFontCache(const std::vector<std::string>& folders) {
  if (folders.empty() || ::access(kFcCache, X_OK) != 0) return;
  std::vector<std::string> args = {kFcCache, "--force"};
  args.insert(args.end(), folders.begin(), folders.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char* noEnvironment[] = {nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, kFcCache, &actions, nullptr, argv.data(), noEnvironment) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void answer(UpdateResult result, const std::string& reason) {
  std::fputs(sysfonts::answerLine(result, reason).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr,
                 "font-reviser-helper: takes no argument (%s); the paths to revise come on standard input, "
                 "one per line, and the diff files from its own Resources folder\n",
                 argv[1]);
    return kExitUsage;
  }
  platform::linux_support::answerFileSizeLimitAsAFailedWrite();
  const uid_t caller = callerId();
  // Nothing of the caller's environment reaches the engine (temporary folder, locale).
  ::clearenv();
  ::setenv("PATH", kSafePath, 1);
  ::umask(022);

  platform::LinuxFileSystem fs;
  const std::string refusal = sysfonts::refuseResourceFolder(fs.resourceDirectory(), ::geteuid());
  if (!refusal.empty()) {
    std::fprintf(stderr, "font-reviser-helper: %s\n", refusal.c_str());
    std::string line;
    bool tooLong = false;
    while (sysfonts::readRequest(stdin, &line, &tooLong)) answer(UPDATE_ERR_READ_DIFF, refusal);
    return kExitUnavailable;
  }
  sysfonts::HelperRun run(fs, platform::systemServices(), sysfonts::helperFontFolders(), caller);

  std::string line;
  bool tooLong = false;
  std::vector<std::string> revisedFolders;
  while (sysfonts::readRequest(stdin, &line, &tooLong)) {
    if (tooLong) {
      answer(UPDATE_ERR_ACCESS, "the path is too long");
      continue;
    }
    sysfonts::HelperAnswer result;
    // Memory running out in one font's revision is that font's answer; the update puts the
    // old font back itself.
    if (!platform::ranWithMemory([&] { result = run.revise(line); })) result.result = UPDATE_ERR_WRITE_FONT;
    answer(result.result, result.reason);
    const std::string folder = line.substr(0, line.rfind('/'));
    if (result.result == UPDATE_SUCCESS &&
        std::find(revisedFolders.begin(), revisedFolders.end(), folder) == revisedFolders.end())
      revisedFolders.push_back(folder);
  }
  refreshFontCache(revisedFolders);
  return 0;
}
