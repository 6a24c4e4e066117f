// Replays the inputs kept from fuzzing the AppleDouble record and `font-diff inspect`
// (tests/opentype/regressions/<fuzzer>/) and the fixture inputs through their harness: none
// may crash or break its invariants (the round trip; text and JSON agreeing, JSON well formed).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/FuzzReplay.h"
#include "fuzz/ToolsHarness.h"
#include "platform/AppleDouble.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"

namespace {

TEST(ToolsFuzzRegressions, KeptAndFixtureInputsPassTheHarness) {
  test_support::replayKeptInputs(FR_REGRESSION_DIR, "appledouble", fuzz_harness::appleDoubleRoundTrip);
  test_support::replayKeptInputs(FR_REGRESSION_DIR, "diff_inspect", fuzz_harness::inspectDiff);
  std::vector<uint8_t> input = {'s', 'f', 'n', 't', 'A', 'T', 'M', 'C'};
  const auto record = platform::appledouble::makeMetadataRecord(0, 0);
  input.insert(input.end(), record.begin(), record.end());
  fuzz_harness::appleDoubleRoundTrip(input.data(), input.size());
  for (const std::string& w : fixtures::weights()) {
    const auto oldFont = fixtures::readFile(fixtures::oldFont(w));
    const auto newFont = fixtures::readFile(fixtures::newFont(w));
    ASSERT_TRUE(oldFont && newFont);
    const auto diff = fixtures::diffBetween(*oldFont, *newFont, fixtures::fullName(w)).build();
    fuzz_harness::inspectDiff(diff.data(), diff.size());
  }
}

// The checker of the JSON oracle itself.
TEST(ToolsFuzzRegressions, WellFormedJsonIsTold) {
  const auto json = [](const std::string& s) { return fuzz_harness::wellFormedJson({s.data(), s.size()}); };
  EXPECT_TRUE(json(R"({"a": [1, 2.5, true, null], "b": {"c": "x\"\u00e9"}})"));
  EXPECT_TRUE(json("[]"));
  for (const std::string bad : {"", "{", "[1,]", "{\"a\" 1}", "\"a\x01\"", "\"\\q\"", "{} {}", "[1] ]"})
    EXPECT_FALSE(json(bad)) << bad;
}

}  // namespace
