#include "sfnt/Checksum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ByteReader.h"
#include "sfnt/Directory.h"
#include "sfnt/Tables.h"

namespace sfnt {

namespace {

// The sum of `words` big-endian words from p, in lanes that the compiler keeps in vector
// registers (byte swaps and adds on many words at once).
template <size_t kLanes>
inline uint32_t laneSum(const uint8_t* p, size_t words) {
  uint32_t lanes[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= words; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) {
      uint32_t w;
      std::memcpy(&w, p + 4 * (i + k), 4);
      lanes[k] += __builtin_bswap32(w);
    }
  }
  uint32_t sum = 0;
  for (size_t k = 0; k < kLanes; ++k) sum += lanes[k];
  for (; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    sum += __builtin_bswap32(w);
  }
  return sum;
}

#if defined(__x86_64__)
// The baseline x86-64 has no byte shuffle, so the lanes pay off only with AVX2, which swaps
// eight words in one instruction: about five times the scalar loop.
__attribute__((target("avx2"))) uint32_t wordSumAvx2(const uint8_t* p, size_t words) {
  return laneSum<16>(p, words);
}
#endif

uint32_t wordSumScalar(const uint8_t* p, size_t words) {
  uint32_t sum = 0;
  for (size_t i = 0; i < words; ++i, p += 4)
    sum += (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return sum;
}

}  // namespace

uint32_t sumWholeWords(std::span<const uint8_t> data) {
  const size_t words = data.size() / 4;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return wordSumAvx2(data.data(), words);
#endif
  return wordSumScalar(data.data(), words);
}

uint32_t tableChecksum(std::span<const uint8_t> data) {
  uint32_t sum = sumWholeWords(data);
  const size_t whole = data.size() & ~size_t{3};
  if (whole != data.size()) {
    uint32_t word = 0;
    for (size_t i = whole; i < data.size(); ++i) word |= uint32_t{data[i]} << (24 - 8 * (i - whole));
    sum += word;
  }
  return sum;
}

namespace {

// The checksum of a table of the image over its padded length, as far as the image holds it.
uint32_t paddedChecksum(std::span<const uint8_t> image, const TableRecord& r) {
  const uint64_t padded = (uint64_t{r.length} + 3) & ~uint64_t{3};
  const uint64_t available = std::min<uint64_t>(padded, image.size() - r.offset);
  return tableChecksum(image.subspan(r.offset, static_cast<size_t>(available)));
}

}  // namespace

bool renewRecordChecksum(std::span<uint8_t> image, size_t index) {
  Directory d;
  if (!readDirectory(image, &d) || index >= d.tables.size()) return false;
  return platform::ByteWriter(image).putU32(recordChecksumOffset(index), paddedChecksum(image, d.tables[index]));
}

namespace {

// The sum of the whole image taken from its directory: the offset table and the directory,
// every table's record checksum, and the bytes between the tables. None where the tables
// are not 4-byte aligned, overlap the directory or each other, or leave the image: a pass
// over the image must then sum it.
std::optional<uint32_t> sumFromRecords(std::span<const uint8_t> image, const Directory& d) {
  std::vector<const TableRecord*> byOffset;
  byOffset.reserve(d.tables.size());
  for (const TableRecord& r : d.tables) byOffset.push_back(&r);
  std::sort(byOffset.begin(), byOffset.end(), [](const TableRecord* a, const TableRecord* b) { return a->offset < b->offset; });
  uint64_t pos = d.end();
  if (pos > image.size()) return std::nullopt;
  uint32_t sum = tableChecksum(image.first(static_cast<size_t>(pos)));
  for (const TableRecord* r : byOffset) {
    const uint64_t paddedEnd = (uint64_t{r->offset} + r->length + 3) & ~uint64_t{3};
    if (r->offset % 4 != 0 || r->offset < pos || paddedEnd > image.size()) return std::nullopt;
    sum += tableChecksum(image.subspan(static_cast<size_t>(pos), static_cast<size_t>(r->offset - pos)));
    sum += r->checksum;
    pos = paddedEnd;
  }
  return sum + tableChecksum(image.subspan(static_cast<size_t>(pos)));
}

bool adjust(std::span<uint8_t> image, bool fromRecords) {
  Directory d;
  if (!readDirectory(image, &d)) return false;
  const std::optional<size_t> index = d.indexOf(kHeadTag);
  if (!index || d.tables[*index].length < head::kMinimumLength) return false;
  const uint64_t field = uint64_t{d.tables[*index].offset} + head::kCheckSumAdjustmentOffset;
  platform::ByteWriter out(image);
  out.putU32(field, 0);
  d.tables[*index].checksum = paddedChecksum(image, d.tables[*index]);
  out.putU32(recordChecksumOffset(*index), d.tables[*index].checksum);
  std::optional<uint32_t> whole = fromRecords ? sumFromRecords(image, d) : std::nullopt;
  if (!whole) whole = tableChecksum(image);
  return out.putU32(field, head::kChecksumMagic - *whole);
}

}  // namespace

bool setCheckSumAdjustment(std::span<uint8_t> image) { return adjust(image, false); }

bool setCheckSumAdjustmentFromRecords(std::span<uint8_t> image) { return adjust(image, true); }

uint32_t sumWholeWordsOfAdjusted(std::span<const uint8_t> image) {
  // The whole image, its last partial word padded with zeros, sums to the magic number.
  const size_t whole = image.size() & ~size_t{3};
  return head::kChecksumMagic - tableChecksum(image.subspan(whole));
}

bool recomputeChecksums(std::span<uint8_t> image, std::string* error) {
  Directory d;
  if (!readDirectory(image, &d, error)) return false;
  const TableRecord* head = d.find(kHeadTag);
  if (head == nullptr || head->length < head::kMinimumLength) {
    *error = "head table is missing or shorter than 12 bytes";
    return false;
  }
  platform::ByteWriter(image).putU32(uint64_t{head->offset} + head::kCheckSumAdjustmentOffset, 0);
  for (size_t i = 0; i < d.tables.size(); ++i) renewRecordChecksum(image, i);
  return setCheckSumAdjustment(image);
}

namespace {

// A byte's part in the sum of a file's words: its place in the word it falls in.
uint32_t contribution(uint8_t byte, uint64_t position) { return uint32_t{byte} << (24 - 8 * (position % 4)); }

std::string hex32(uint32_t v) {
  char buf[11];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

std::optional<ChecksumProblem> firstWrongChecksum(const Directory& d) {
  const std::optional<size_t> headIndex = d.indexOf(kHeadTag);
  const bool hasAdjustment = headIndex && d.tables[*headIndex].length >= head::kMinimumLength;
  uint64_t field = 0;
  uint32_t adjustment = 0, adjustmentPart = 0;
  if (hasAdjustment) {
    field = uint64_t{d.tables[*headIndex].offset} + head::kCheckSumAdjustmentOffset;
    for (uint64_t i = 0; i < 4; ++i) {
      adjustment = adjustment << 8 | d.bytes[field + i];
      adjustmentPart += contribution(d.bytes[field + i], field + i);
    }
  }
  for (size_t i = 0; i < d.tables.size(); ++i) {
    uint32_t sum = tableChecksum(d.data(d.tables[i]));
    // The field stands at offset 8 of head, on a word of the table's own.
    if (hasAdjustment && i == *headIndex) sum -= adjustment;
    if (sum != d.tables[i].checksum) return ChecksumProblem{i, d.tables[i].checksum, sum};
  }
  if (!hasAdjustment) return std::nullopt;
  const uint32_t expected = head::kChecksumMagic - (tableChecksum(d.bytes) - adjustmentPart);
  if (expected != adjustment) return ChecksumProblem{std::nullopt, adjustment, expected};
  return std::nullopt;
}

bool isWholeFont(std::span<const uint8_t> font) {
  Directory d;
  return readDirectory(font, &d) && !firstWrongChecksum(d);
}

std::string describe(const ChecksumProblem& problem, const Directory& d) {
  if (!problem.record) {
    return "head.checkSumAdjustment is " + hex32(problem.stored) + " but 0xB1B0AFBA minus the font's sum " +
           "(checkSumAdjustment taken as zero) is " + hex32(problem.computed);
  }
  const Tag& tag = d.tables[*problem.record].tag;
  return "directory checksum of table '" + tagText(tag) + "' is " + hex32(problem.stored) + " but its data sums to " +
         hex32(problem.computed) + (tag == kHeadTag ? " (checkSumAdjustment taken as zero)" : "");
}

}  // namespace sfnt
