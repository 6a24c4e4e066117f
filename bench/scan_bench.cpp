// Runs the volume scan over the folders named on the command line, as if they were the
// local volumes, with the diff files of a resource folder; prints what it found and the
// time it took. Driven by bench/scan_bench.py, which compares it with GNU find.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchVolumes.h"
#include "discovery/FontCheckCtrl.h"

namespace {

bool countReport(const std::string&, void* context) {
  ++*static_cast<long*>(context);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  auto volumes = bench::CommandLineVolumes::parse(argc, argv);
  if (!volumes) return 2;
  platform::FileSystem& fs = volumes->fs();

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
