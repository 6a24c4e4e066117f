// libFuzzer target: the privileged helper's standard input, which a user's process writes.
// The request lines are read as the helper reads them and each path is checked against a
// sandbox of system font folders (made once, as root: plain and nested folders, folders others
// may change, links in and out, a FIFO, fonts of the caller and of another user). A leading
// '@' in a line stands for the sandbox's folder, so that the fuzzer reaches real files. A path
// accepted must be what the check promises, seen here again by lstat of each component; every
// answer must be one line that reads back as its result.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sysfonts/HelperProtocol.h"
#include "sysfonts/SystemFontPath.h"

namespace {

constexpr uid_t kCaller = 1000;
constexpr uid_t kOther = 2000;
std::string g_root;     // the sandbox
std::string g_folder;   // its system font folder

void must(bool ok) {
  if (!ok) std::abort();
}

// Owners are given as root only; elsewhere every path of the sandbox is refused, which the
// target still checks.
void setOwner(const std::string& path, uid_t uid, gid_t gid) {
  must(::geteuid() != 0 || ::chown(path.c_str(), uid, gid) == 0);
}

void makeDir(const std::string& path, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
  must(::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0);
  setOwner(path, uid, gid);
}

void makeFile(const std::string& path, uid_t uid = 0) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  must(f != nullptr && std::fputs("OTTO", f) >= 0 && std::fclose(f) == 0);
  setOwner(path, uid, 0);
}

void makeSandbox() {
  char base[] = "/tmp/fr-fuzz-helper-XXXXXX";
  must(::mkdtemp(base) != nullptr);
  char real[PATH_MAX];
  must(::realpath(base, real) != nullptr && ::chmod(real, 0755) == 0);
  g_root = real;
  g_folder = g_root + "/sys";
  makeDir(g_folder, 0755);
  makeFile(g_folder + "/a.otf");
  makeFile(g_folder + "/mine.otf", kCaller);
  makeFile(g_folder + "/theirs.otf", kOther);
  makeDir(g_folder + "/sub", 0755);
  makeFile(g_folder + "/sub/b.otf");
  makeDir(g_folder + "/sub/deep", 0755);
  makeFile(g_folder + "/sub/deep/c.otf");
  makeDir(g_folder + "/group", 0775, 0, 4321);
  makeFile(g_folder + "/group/d.otf");
  makeDir(g_folder + "/everyone", 0777);
  makeFile(g_folder + "/everyone/e.otf");
  makeDir(g_folder + "/users", 0755, kCaller);
  makeFile(g_folder + "/users/f.otf");
  must(::symlink("sub", (g_folder + "/link").c_str()) == 0);
  must(::symlink("a.otf", (g_folder + "/alias.otf").c_str()) == 0);
  must(::symlink("../outside", (g_folder + "/out").c_str()) == 0);
  must(::mkfifo((g_folder + "/fifo").c_str(), 0644) == 0);
  makeDir(g_root + "/outside", 0755);
  makeFile(g_root + "/outside/g.otf");
}

bool trustedFolder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0) return false;
  return (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0;  // the sandbox has no staff folder
}

// What the check promises of a path it accepts, seen again component by component.
bool acceptable(const std::string& path) {
  if (path.find('\0') != std::string::npos || path.compare(0, g_folder.size() + 1, g_folder + "/") != 0) return false;
  struct stat st {};
  if (::lstat(g_folder.c_str(), &st) != 0 || !trustedFolder(st)) return false;
  for (size_t slash = path.find('/', g_folder.size() + 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    const std::string name = prefix.substr(prefix.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || ::lstat(prefix.c_str(), &st) != 0) return false;
    if (slash == std::string::npos) return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == kCaller);
    if (!trustedFolder(st)) return false;
  }
}

void checkAnswer(UpdateResult result, const std::string& reason) {
  const std::string line = sysfonts::answerLine(result, reason);
  must(!line.empty() && line.find('\n') == line.size() - 1 && line.find('\0') == std::string::npos);
  const std::optional<UpdateResult> back = sysfonts::parseAnswer(std::string_view(line).substr(0, line.size() - 1));
  must(back && *back == result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeSandbox();
  // The sandbox goes with the process; a crash leaves it below /tmp.
  std::atexit([] { std::system(("rm -rf '" + g_root + "'").c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // fmemopen needs a buffer of its own
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> in(size == 0 ? nullptr : ::fmemopen(copy.data(), copy.size(), "r"));
  if (!in) return 0;
  std::string line;
  bool tooLong = false;
  size_t lines = 0;
  while (sysfonts::readRequest(in.get(), &line, &tooLong)) {
    must(++lines <= size);  // every line takes at least one byte
    must(line.size() <= sysfonts::kMaxRequestLength && line.find('\n') == std::string::npos);
    if (tooLong) {
      checkAnswer(UPDATE_ERR_ACCESS, "the path is too long");
      continue;
    }
    if (!line.empty() && line[0] == '@') line = g_root + line.substr(1);
    const std::string why = sysfonts::refuseSystemFontPath(line, {g_folder}, kCaller);
    if (why.empty()) {
      must(acceptable(line));
      checkAnswer(UPDATE_SUCCESS, "");
    } else {
      checkAnswer(UPDATE_ERR_ACCESS, why);
    }
  }
  return 0;
}
