// The wizard's update thread on the real file system: scans the folders named as volumes
// with the diff files of a resource folder, then revises every target found as the update
// thread does (a fresh engine object per font, the shared inventory as update source) and
// prints, for the revision alone, the process's peak resident memory. The peak is reset
// after the scan (/proc/self/clear_refs), so the scan's own memory does not count.
//
//     update_bench RESOURCES VOLUME...
//
// Driven by bench/revision_bench.py; the files in VOLUME are revised in place.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchVolumes.h"
#include "discovery/FontCheckCtrl.h"
#include "opentype/OpenTypeManager.h"

namespace {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), -1 when it cannot be read.
long statusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Sets the peak resident size back to the current one (Linux 4.0 and later).
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

bool noStop(int32_t, int32_t, const std::string&, const std::string&, void*) { return false; }

}  // namespace

int main(int argc, char** argv) {
  auto volumes = bench::CommandLineVolumes::parse(argc, argv);
  if (!volumes) return 2;
  platform::FileSystem& fs = volumes->fs();

  FontCheckCtrl ctrl(fs);
  ctrl.checkUpdateFontFile();
  ctrl.searchOpenTypeFont([](const std::string&, void*) { return false; }, nullptr);
  const std::vector<FontInfo> targets = ctrl.getUpdateFontArray();
  if (targets.empty()) {
    std::fprintf(stderr, "update_bench: no target found\n");
    return 1;
  }

  const bool reset = resetPeak();
  const long before = statusKilobytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  int failures = 0;
  const int32_t total = static_cast<int32_t>(targets.size());
  for (int32_t i = 0; i < total; ++i) {
    OpenTypeManager manager(fs, &ctrl, platform::systemServices());
    const UpdateResult r = manager.updateOpenTypeDiff(targets[static_cast<size_t>(i)], &noStop, nullptr, total, i);
    if (r != UPDATE_SUCCESS) {
      std::fprintf(stderr, "update_bench: %s\n", updateResultName(r));
      ++failures;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("targets %d failures %d rss_before_kb %ld peak_kb %ld peak_reset %d seconds %.3f\n", total, failures,
              before, statusKilobytes("VmHWM"), reset ? 1 : 0, seconds);
  return failures == 0 ? 0 : 1;
}
