#pragma once
// What each fuzzer does with one input, shared by the libFuzzer targets and by the test that
// replays the kept regression inputs: bytes straight into the diff loader and checker, the
// identification and the pure revision build, with no file system.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_harness {

// Loads the bytes as a diff file, walks every entry and record and lists the rules it breaks.
void loadDiff(const uint8_t* data, size_t size);
// Identifies the bytes as a candidate font, then takes them as an installed font and takes
// the serials.
void identifyFont(const uint8_t* data, size_t size);
// Splits the input into an installed font and a diff (first 4 bytes: the font's length,
// big-endian, taken modulo what follows), checks the diff against the font and builds the
// revised font. A revised font that is produced must sum to 0xB1B0AFBA and have a well-formed directory (tables non-empty,
// aligned, inside the file, not overlapping); otherwise the harness aborts.
void buildFont(const uint8_t* data, size_t size);

// The input of buildFont for a font and a diff.
std::vector<uint8_t> joinBuildInput(const std::vector<uint8_t>& font, const std::vector<uint8_t>& diff);

}  // namespace fuzz_harness
