// libFuzzer target: see fuzz/ToolsHarness.h (appleDoubleRoundTrip).
#include <cstddef>
#include <cstdint>

#include "fuzz/ToolsHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::appleDoubleRoundTrip(data, size);
  return 0;
}
