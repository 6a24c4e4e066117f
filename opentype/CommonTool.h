#pragma once
// Class helpers of the engine: rounding to 4 and the table checksum (the sfnt library's).

#include <cstdint>
#include <span>

class CommonTool {
 public:
  CommonTool() = delete;

  // The length rounded up to a multiple of 4 (0 -> 0, 1..4 -> 4, 5 -> 8); lengths below 0
  // give 0 and lengths that would pass INT32_MAX give the largest multiple of 4.
  static int32_t byte4_chk(int32_t length);
  // OpenType table checksum of `length` bytes at `data`: the big-endian words up to the
  // length rounded up to 4 are summed, so the bytes up to that point must be readable
  // (and zero beyond the table).
  static uint32_t calcTableCheckSum(const uint8_t* data, uint32_t length);
  // The same over a view, reading nothing outside it: the bytes of the last word that
  // lie beyond the view count as zero.
  static uint32_t calcTableCheckSum(std::span<const uint8_t> data);
  // Sum of the whole big-endian words only (a trailing partial word is not counted):
  // the verification sum of a written file.
  static uint32_t sumWholeWords(std::span<const uint8_t> data);
};
