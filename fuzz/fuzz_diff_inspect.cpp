// libFuzzer target: see fuzz/ToolsHarness.h (inspectDiff).
#include <cstddef>
#include <cstdint>

#include "fuzz/ToolsHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::inspectDiff(data, size);
  return 0;
}
