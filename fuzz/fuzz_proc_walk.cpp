// libFuzzer target: the process walk's reading of /proc, on a tree of its own with one
// process. The input, cut at its first 0x00 byte, is that process's `status` text and the
// target of its `exe` link (a path its owner chose). The walk lists the process exactly when
// the first number of its "Uid:" line is the walk's user; its bundle location is the executable or an
// enclosing ".app" folder of it, and its catalog name at most 255 UTF-16 units.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/ProcessManager.h"

namespace {

constexpr uid_t kUser = 1000;
std::string g_root;

void must(bool ok) {
  if (!ok) std::abort();
}

// The real user id of a status text: the first number of its first "Uid:" line, after blanks
// ("Uid:\t<real>\t<effective>..." as the kernel writes it).
bool listedFor(std::string_view status, uid_t uid) {
  const std::string number = std::to_string(uid);
  for (size_t pos = 0; pos <= status.size();) {
    size_t end = status.find('\n', pos);
    if (end == std::string_view::npos) end = status.size();
    std::string_view l = status.substr(pos, end - pos);
    if (l.starts_with("Uid:")) {
      l.remove_prefix(4);
      while (!l.empty() && (l[0] == ' ' || l[0] == '\t')) l.remove_prefix(1);
      while (l.size() > 1 && l[0] == '0' && l[1] >= '0' && l[1] <= '9') l.remove_prefix(1);
      return l.starts_with(number) && (l.size() == number.size() || l[number.size()] < '0' || l[number.size()] > '9');
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char base[] = "/tmp/fr-fuzz-proc-XXXXXX";
  must(::mkdtemp(base) != nullptr);
  g_root = base;
  must(::mkdir((g_root + "/42").c_str(), 0755) == 0);
  std::atexit([] { std::system(("rm -rf '" + g_root + "'").c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  const std::string_view status = input.substr(0, cut);
  const std::string executable(input.substr(cut + 1));
  if (executable.empty() || executable.size() >= PATH_MAX || executable.find('\0') != std::string::npos) return 0;

  const std::string dir = g_root + "/42";
  std::FILE* f = std::fopen((dir + "/status").c_str(), "w");
  must(f != nullptr);
  must(std::fwrite(status.data(), 1, status.size(), f) == status.size() && std::fclose(f) == 0);
  ::unlink((dir + "/exe").c_str());
  must(::symlink(executable.c_str(), (dir + "/exe").c_str()) == 0);

  platform::ProcProcessManager processes(g_root, kUser);
  platform::ProcessSerialNumber psn{0, platform::kNoProcess};
  const bool listed = processes.GetNextProcess(&psn) == platform::noErr;
  must(listed == listedFor(status, kUser));
  if (listed) {
    must(psn.highLongOfPSN == platform::kLinuxProcessHigh && psn.lowLongOfPSN == 42);
    must(processes.GetNextProcess(&psn) == platform::procNotFound);
  }
  const platform::ProcessSerialNumber process{platform::kLinuxProcessHigh, 42};
  platform::FSRef location;
  const platform::OSErr found = processes.GetProcessBundleLocation(&process, &location);
  must((found == platform::noErr) == executable.starts_with('/'));
  if (found != platform::noErr) return 0;
  const std::string& bundle = location.path;
  must(bundle == executable || (executable.starts_with(bundle + "/") && bundle.ends_with(".app")));
  platform::HFSUniStr255 name;
  if (processes.FSGetCatalogInfo(&location, &name) == platform::noErr) must(name.length <= platform::HFSUniStr255::kMaxLength);
  return 0;
}
