#include "manifest/TableSum.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "opentype/NameRecords.h"
#include "platform/ByteReader.h"

namespace manifest {

namespace {

// head.checkSumAdjustment: offset and size.
constexpr uint32_t kCheckSumAdjustmentOffset = 8;
constexpr uint32_t kCheckSumAdjustmentSize = 4;

bool is(const Tag& tag, const char (&text)[5]) { return std::memcmp(tag.data(), text, 4) == 0; }

// The strings of every name ID 13 record that lie inside the table.
void serialStrings(std::span<const uint8_t> table, std::vector<TableRange>* out) {
  platform::ByteReader r(table);
  uint16_t format = 0, count = 0, stringOffset = 0;
  if (!r.readU16(&format) || !r.readU16(&count) || !r.readU16(&stringOffset)) return;
  for (uint32_t k = 0; k < count; ++k) {
    name_records::NameRecord n;
    if (!name_records::readRecord(table, 0, k, &n)) return;
    const uint64_t at = uint64_t{stringOffset} + n.offset;
    if (n.nameId == name_records::kNameIdSerial && n.length > 0 && platform::rangeFits(at, n.length, table.size()))
      out->push_back({static_cast<uint32_t>(at), n.length});
  }
}

}  // namespace

std::vector<TableRange> licenseeParts(const Tag& tag, std::span<const uint8_t> table) {
  std::vector<TableRange> parts;
  if (is(tag, "name")) {
    serialStrings(table, &parts);
  } else if (is(tag, "head") &&
             platform::rangeFits(kCheckSumAdjustmentOffset, kCheckSumAdjustmentSize, table.size())) {
    parts.push_back({kCheckSumAdjustmentOffset, kCheckSumAdjustmentSize});
  }
  // Records may share or overlap their strings: one ascending list of disjoint ranges.
  std::sort(parts.begin(), parts.end(), [](const TableRange& a, const TableRange& b) { return a.offset < b.offset; });
  std::vector<TableRange> merged;
  for (const TableRange& p : parts) {
    if (!merged.empty() && p.offset <= uint64_t{merged.back().offset} + merged.back().length) {
      const uint64_t end = std::max(uint64_t{merged.back().offset} + merged.back().length, uint64_t{p.offset} + p.length);
      merged.back().length = static_cast<uint32_t>(end - merged.back().offset);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

std::optional<TableSum> tableSum(const Tag& tag, std::span<const uint8_t> table) {
  if (table.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  Sha256 hash;
  uint64_t pos = 0;
  for (const TableRange& part : licenseeParts(tag, table)) {
    hash.update(table.subspan(pos, part.offset - pos));
    hash.updateZeros(part.length);
    pos = uint64_t{part.offset} + part.length;
  }
  hash.update(table.subspan(pos));
  std::optional<Digest> digest = hash.finish();
  if (!digest) return std::nullopt;
  return TableSum{tag, static_cast<uint32_t>(table.size()), *digest};
}

}  // namespace manifest
