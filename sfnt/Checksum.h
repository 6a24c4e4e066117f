#pragma once
// The OpenType checksums: a table's, the whole font's, and the head table's
// checkSumAdjustment that makes the whole font sum to 0xB1B0AFBA.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sfnt {

// The sum of the big-endian words of `data`, its last partial word padded with zero bytes:
// a table's checksum (the padding counts as zeros), or the whole font's.
uint32_t tableChecksum(std::span<const uint8_t> data);
// The sum of the whole words only (a trailing partial word is not counted): the
// verification sum of a written file.
uint32_t sumWholeWords(std::span<const uint8_t> data);

// Renews the directory checksum of record `index` from its table in the image.
bool renewRecordChecksum(std::span<uint8_t> image, size_t index);
// Zeroes head's checkSumAdjustment, renews head's directory checksum and sets
// checkSumAdjustment to 0xB1B0AFBA minus the whole image's sum. False, with nothing
// changed, when the image has no head table of at least 12 bytes inside it.
bool setCheckSumAdjustment(std::span<uint8_t> image);
// The same for an image whose directory checksums are already those of its tables (the
// revision build sets each record as it builds the table): the whole sum is taken from the
// records and the few bytes between the tables instead of a pass over the image (which it
// falls back to where the tables are not aligned apart inside the image).
bool setCheckSumAdjustmentFromRecords(std::span<uint8_t> image);
// sumWholeWords of an image whose checkSumAdjustment is set, without a pass over it.
uint32_t sumWholeWordsOfAdjusted(std::span<const uint8_t> image);
// Every directory checksum renewed, then checkSumAdjustment. False with `error` when the
// directory does not read or head is missing or short.
bool recomputeChecksums(std::span<uint8_t> image, std::string* error);

struct Directory;

// A checksum of a font that is not what its bytes give: a directory record's (head's taken
// with checkSumAdjustment as zero) or head's checkSumAdjustment itself.
struct ChecksumProblem {
  std::optional<size_t> record;  // the record's index; none for checkSumAdjustment
  uint32_t stored = 0;
  uint32_t computed = 0;
};
// The first wrong checksum of the font `d` was read from, records in directory order before
// the adjustment, which must be 0xB1B0AFBA minus the whole file's sum with it taken as zero;
// none when all are right. Without a head table of at least 12 bytes, records only.
std::optional<ChecksumProblem> firstWrongChecksum(const Directory& d);
// The problem as a phrase: "directory checksum of table 'cmap' is 0x… but its data sums to
// 0x…", or the same of checkSumAdjustment.
std::string describe(const ChecksumProblem& problem, const Directory& d);
// Whether `font` is a whole font: its directory reads, every table lies inside it and every
// checksum is what its bytes give, as every font this program writes is.
bool isWholeFont(std::span<const uint8_t> font);

}  // namespace sfnt
