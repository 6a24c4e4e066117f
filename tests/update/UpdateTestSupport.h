#pragma once
// Small helpers of the update tests: a clock and random source that the test sets, pauses
// that are recorded instead of waited for, and looks at files on disk.

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/SystemServices.h"

namespace update_test {

class FakeSystem : public platform::SystemServices {
 public:
  long currentTime() override { return time; }
  int randomValue() override {
    if (randoms.empty()) return next++;
    int v = randoms.front();
    randoms.pop_front();
    return v;
  }
  void sleepForTimeInterval(double seconds) override { pauses.push_back(seconds); }

  long time = 12;
  std::deque<int> randoms;  // answered first, then 0, 1, 2 ...
  int next = 0;
  std::vector<double> pauses;
};

inline std::optional<uint32_t> modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode & 07777);
}

// The names in a folder (hidden ones included).
inline std::set<std::string> allNamesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

// The same without the "._" AppleDouble companions of files that are there: where the file
// system has no extended attributes the type and creator codes live in them.
inline std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names = allNamesIn(dir);
  for (auto it = names.begin(); it != names.end();) {
    if (it->rfind("._", 0) == 0 && names.count(it->substr(2)) != 0) it = names.erase(it);
    else ++it;
  }
  return names;
}

}  // namespace update_test
