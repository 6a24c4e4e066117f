#include "sfnt/Checksum.h"

#include "platform/ByteReader.h"
#include "sfnt/Directory.h"
#include "sfnt/Tables.h"

namespace sfnt {

uint32_t sumWholeWords(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  const size_t words = data.size() / 4;
  const uint8_t* p = data.data();
  for (size_t i = 0; i < words; ++i, p += 4)
    sum += (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return sum;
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

bool setCheckSumAdjustment(std::span<uint8_t> image) {
  Directory d;
  if (!readDirectory(image, &d)) return false;
  const std::optional<size_t> index = d.indexOf(kHeadTag);
  if (!index || d.tables[*index].length < head::kMinimumLength) return false;
  const uint64_t field = uint64_t{d.tables[*index].offset} + head::kCheckSumAdjustmentOffset;
  platform::ByteWriter out(image);
  out.putU32(field, 0);
  out.putU32(recordChecksumOffset(*index), paddedChecksum(image, d.tables[*index]));
  return out.putU32(field, head::kChecksumMagic - tableChecksum(image));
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

}  // namespace sfnt
