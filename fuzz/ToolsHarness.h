#pragma once
// What the fuzzers of the file-system side and of font-diff do with one input, shared by the
// libFuzzer targets and by the test that replays the kept regression inputs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz_harness {

// The first 8 bytes are a type and a creator code, the rest an AppleDouble record. What
// writeCodes writes, readCodes must read back, with every other byte of the record as it
// was; a record writeCodes refuses, readCodes must refuse as well. Aborts otherwise.
void appleDoubleRoundTrip(const uint8_t* data, size_t size);
// `font-diff inspect` on the bytes as a diff file, as text and as JSON: both must agree on
// whether the file is refused and on its problems, and the JSON must be well formed.
void inspectDiff(const uint8_t* data, size_t size);

// True when `text` is one well-formed JSON value (the structure and the strings; numbers
// and literals are taken as runs of their characters).
bool wellFormedJson(std::span<const char> text);

}  // namespace fuzz_harness
