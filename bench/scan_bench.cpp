// Runs the volume scan over the folders named on the command line, as if they were the
// local volumes, with the diff files of a resource folder; prints what it found and the
// time it took. Driven by bench/scan_bench.py, which compares it with GNU find.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery/FontCheckCtrl.h"
#include "platform/LinuxFileSystem.h"
#include "tests/support/DelegatingFileSystem.h"

namespace {

// The real file system, with the given folders as its only (fixed) volumes.
class BenchVolumes : public test_support::DelegatingFileSystem {
 public:
  BenchVolumes(platform::FileSystem& inner, std::vector<std::string> volumes)
      : DelegatingFileSystem(inner), m_volumes(std::move(volumes)) {}
  std::vector<std::string> mountedLocalVolumePaths() override { return m_volumes; }
  std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string&) override {
    return platform::VolumeInfo{};
  }

 private:
  std::vector<std::string> m_volumes;
};

bool countReport(const std::string&, void* context) {
  ++*static_cast<long*>(context);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RESOURCES VOLUME...\n", argv[0]);
    return 2;
  }
  platform::LinuxFileSystem linux;
  linux.setResourceDirectory(argv[1]);
  BenchVolumes fs(linux, std::vector<std::string>(argv + 2, argv + argc));

  const auto start = std::chrono::steady_clock::now();
  FontCheckCtrl ctrl(fs);
  ctrl.checkUpdateFontFile();
  long reports = 0;
  ctrl.searchOpenTypeFont(&countReport, &reports);
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const FontInfo& target : ctrl.getUpdateFontArray())
    std::printf("target %s\n", target.getString(FontInfo::kFullPath).value_or("?").c_str());
  std::printf("sources %u targets %zu cache %u reports %ld seconds %.3f\n", ctrl.getUpdateSrcFileCount(),
              ctrl.getUpdateFontArray().size(), ctrl.getDeleteCacheFileCount(), reports, elapsed);
  return 0;
}
