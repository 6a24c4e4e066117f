// Replays the inputs kept from fuzzing (tests/opentype/regressions/<fuzzer>/) and the fixture
// inputs through the fuzzers' harness: none may crash or break the harness's invariants.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/Harness.h"
#include "tests/opentype/EngineTestSupport.h"

namespace {

using Harness = void (*)(const uint8_t*, size_t);

void replayFolder(const std::string& fuzzer, Harness harness) {
  const std::filesystem::path dir = std::filesystem::path(FR_REGRESSION_DIR) / fuzzer;
  if (!std::filesystem::is_directory(dir)) return;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
    SCOPED_TRACE(entry.path().string());
    auto bytes = fixtures::readFile(entry.path().string());
    ASSERT_TRUE(bytes.has_value());
    harness(bytes->data(), bytes->size());
  }
}

TEST(FuzzRegressions, KeptInputsReplay) {
  replayFolder("diff_load", fuzz_harness::loadDiff);
  replayFolder("font_identify", fuzz_harness::identifyFont);
  replayFolder("font_build", fuzz_harness::buildFont);
}

TEST(FuzzRegressions, FixtureInputsPassTheHarness) {
  for (const std::string& w : fixtures::weights()) {
    const auto oldBytes = engine_test::oldFont(w);
    const auto diff = engine_test::diffFor(oldBytes, engine_test::newFont(w), w);
    fuzz_harness::loadDiff(diff.data(), diff.size());
    fuzz_harness::identifyFont(oldBytes.data(), oldBytes.size());
    const auto joined = fuzz_harness::joinBuildInput(oldBytes, diff);
    fuzz_harness::buildFont(joined.data(), joined.size());
  }
  fuzz_harness::buildFont(nullptr, 0);
}

}  // namespace
