#pragma once
// Replays the inputs kept from fuzzing one target (<regressions>/<fuzzer>/) through its
// harness, each under a trace naming the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

inline void replayKeptInputs(const std::string& regressions, const std::string& fuzzer,
                             void (*harness)(const uint8_t*, size_t)) {
  const std::filesystem::path dir = std::filesystem::path(regressions) / fuzzer;
  if (!std::filesystem::is_directory(dir)) return;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    harness(bytes.data(), bytes.size());
  }
}

}  // namespace test_support
