// Replays the inputs kept from fuzzing (tests/opentype/regressions/<fuzzer>/) and the fixture
// inputs through the fuzzers' harness: none may crash or break the harness's invariants.
#include <gtest/gtest.h>


#include "tests/support/FuzzReplay.h"
#include "fuzz/Harness.h"
#include "tests/opentype/EngineTestSupport.h"

namespace {

TEST(FuzzRegressions, KeptInputsReplay) {
  test_support::replayKeptInputs(FR_REGRESSION_DIR, "diff_load", fuzz_harness::loadDiff);
  test_support::replayKeptInputs(FR_REGRESSION_DIR, "font_identify", fuzz_harness::identifyFont);
  test_support::replayKeptInputs(FR_REGRESSION_DIR, "font_build", fuzz_harness::buildFont);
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
