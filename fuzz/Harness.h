#pragma once
// What each fuzzer does with one input, shared by the libFuzzer targets and by the test that
// replays the kept regression inputs. Everything runs over an in-memory file system.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_harness {

// Loads the bytes as a diff file and walks every entry and record.
void loadDiff(const uint8_t* data, size_t size);
// Tests the bytes as a candidate font, then loads them as an installed font and takes the
// serials.
void identifyFont(const uint8_t* data, size_t size);
// Splits the input into an installed font and a diff (first 4 bytes: the font's length,
// big-endian, taken modulo what follows) and builds the revised font. A revised font that
// is produced must sum to 0xB1B0AFBA and have a well-formed directory (tables non-empty,
// aligned, inside the file, not overlapping); otherwise the harness aborts.
void buildFont(const uint8_t* data, size_t size);

// The input of buildFont for a font and a diff.
std::vector<uint8_t> joinBuildInput(const std::vector<uint8_t>& font, const std::vector<uint8_t>& diff);

}  // namespace fuzz_harness
