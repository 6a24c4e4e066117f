#pragma once
// The real file system with the folders named on a benchmark's command line as its only
// (fixed) local volumes, and the diff files of a resource folder.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/LinuxFileSystem.h"
#include "tests/support/DelegatingFileSystem.h"

namespace bench {

class BenchVolumes : public test_support::DelegatingFileSystem {
 public:
  BenchVolumes(platform::FileSystem& inner, std::vector<std::string> volumes)
      : DelegatingFileSystem(inner), m_volumes(std::move(volumes)) {}
  std::vector<std::string> mountedLocalVolumePaths() override { return m_volumes; }
  std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string&) override {
    return platform::VolumeInfo{};
  }
  // Whole fonts as the real file system reads them (test doubles keep the copying default,
  // so that their hooks on readWhole and readFile see every read).
  std::optional<platform::ByteBuffer> readWholeBuffer(const platform::FileHandle& file) override {
    return inner().readWholeBuffer(file);
  }
  std::optional<platform::ByteBuffer> readFileBuffer(const std::string& path) override {
    return inner().readFileBuffer(path);
  }

 private:
  std::vector<std::string> m_volumes;
};

// `PROGRAM RESOURCES VOLUME...`: the file system the benchmark runs on, or none after a
// usage message.
class CommandLineVolumes {
 public:
  static std::unique_ptr<CommandLineVolumes> parse(int argc, char** argv) {
    if (argc < 3) {
      std::fprintf(stderr, "usage: %s RESOURCES VOLUME...\n", argv[0]);
      return nullptr;
    }
    return std::make_unique<CommandLineVolumes>(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  }
  CommandLineVolumes(const char* resources, std::vector<std::string> volumes)
      : m_volumes(m_linux, std::move(volumes)) {
    m_linux.setResourceDirectory(resources);
  }
  platform::FileSystem& fs() { return m_volumes; }

 private:
  platform::LinuxFileSystem m_linux;
  BenchVolumes m_volumes;
};

}  // namespace bench
