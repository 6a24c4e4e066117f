// libFuzzer target: see fuzz/Harness.h (buildFont).
#include <cstddef>
#include <cstdint>

#include "fuzz/Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::buildFont(data, size);
  return 0;
}
