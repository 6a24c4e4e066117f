// Fixture /proc trees for ProcProcessManager: one numeric folder per process with a `status`
// file that carries its "Uid:" line and an `exe` symbolic link to its executable (the link may
// dangle: only its target is read). Header-only, for these tests and MainCtrl's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

struct FakeProcess {
  uint32_t pid = 0;
  uid_t uid = 0;
  std::optional<std::string> exe;  // none: no `exe` link, as for kernel threads
};

inline void writeFakeProcTree(const std::string& root, const std::vector<FakeProcess>& processes) {
  namespace fs = std::filesystem;
  fs::create_directories(root);
  for (const auto& p : processes) {
    const fs::path dir = fs::path(root) / std::to_string(p.pid);
    fs::create_directories(dir);
    std::ofstream(dir / "status") << "Name:\tfake\nPid:\t" << p.pid << "\nUid:\t" << p.uid << '\t' << p.uid << '\t'
                                  << p.uid << '\t' << p.uid << "\nGid:\t0\t0\t0\t0\n";
    if (p.exe) fs::create_symlink(*p.exe, dir / "exe");
  }
  // Entries of a real /proc that are not processes.
  std::error_code ec;
  fs::create_directories(fs::path(root) / "sys", ec);
  fs::create_symlink(processes.empty() ? "1" : std::to_string(processes.front().pid), fs::path(root) / "self", ec);
}

constexpr const char* kFontBookExecutable = "/System/Applications/Font Book.app/Contents/MacOS/Font Book";
// Differs from "Font Book.app" only in the case of one letter.
constexpr const char* kFontBookCaseVariantExecutable = "/opt/font Book.app/Contents/MacOS/Font Book";

// This user's shell and editor, plus Font Book (or its case variant) as the last process.
inline std::vector<FakeProcess> sessionWith(const char* fontBookExecutable, uid_t uid) {
  return {{120, uid, "/usr/bin/bash"},
          {415, uid, "/usr/lib/x86_64-linux-gnu/libexec/editor"},
          {2048, uid, std::string(fontBookExecutable)}};
}

}  // namespace platform::testing
