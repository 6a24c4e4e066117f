/*
 * Rounds lengths up to multiples of 4 and hands checksum work to the sfnt functions.
 */
#include "opentype/CommonTool.h"

#include <climits>

#include "sfnt/Checksum.h"

int32_t CommonTool::byte4_chk(int32_t length) {
  if (length <= 0) return 0;
  if (length > INT32_MAX - 3) return INT32_MAX & ~3;
  return (length + 3) & ~3;
}

uint32_t CommonTool::calcTableCheckSum(const uint8_t* data, uint32_t length) {
  // Rounding in 64 bits keeps lengths near the 32-bit limit from wrapping to 0: 4294967295 gives
  // 4294967296.
  const uint64_t padded = (uint64_t{length} + 3) & ~uint64_t{3};
  return sfnt::tableChecksum(std::span<const uint8_t>(data, static_cast<size_t>(padded)));
}

uint32_t CommonTool::calcTableCheckSum(std::span<const uint8_t> data) { return sfnt::tableChecksum(data); }

uint32_t CommonTool::sumWholeWords(std::span<const uint8_t> data) { return sfnt::sumWholeWords(data); }
