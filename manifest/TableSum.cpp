#include "manifest/TableSum.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ByteReader.h"
#include "sfnt/NameTable.h"

namespace manifest {

namespace {

using sfnt::head::kCheckSumAdjustmentOffset;
constexpr uint32_t kCheckSumAdjustmentSize = sfnt::head::kFieldSize;

// The strings of every name ID 13 record that lie inside the table.
void serialStrings(std::span<const uint8_t> table, std::vector<TableRange>* out) {
  sfnt::NameTable names;
  if (!sfnt::readNameTable(table, &names, nullptr, true)) return;
  for (const sfnt::NameRecord& n : names.records)
    if (n.nameID == sfnt::name::kNameIdSerial && n.length > 0 && n.stringInside)
      out->push_back({static_cast<uint32_t>(n.tableOffset), n.length});
}

void hashU16(Sha256& hash, uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  hash.update(bytes);
}

// Length and bytes of the string at `at` of the storage, false when it lies outside.
bool hashString(Sha256& hash, std::span<const uint8_t> table, uint64_t at, uint16_t length) {
  std::span<const uint8_t> text;
  if (!platform::ByteReader(table).sub(at, length, &text)) return false;
  hashU16(hash, length);
  hash.update(text);
  return true;
}

// name format 1: the language-tag count after the records, then its records (length, offset).
constexpr uint16_t kNameFormatWithLanguageTags = 1;
constexpr size_t kLangTagRecordSize = 4;

}  // namespace

std::optional<Digest> nameContentSum(std::span<const uint8_t> table) {
  platform::ByteReader r(table);
  uint16_t format = 0, count = 0, stringOffset = 0;
  if (!r.readU16(&format) || !r.readU16(&count) || !r.readU16(&stringOffset)) return std::nullopt;
  Sha256 hash;
  hashU16(hash, format);
  hashU16(hash, count);
  for (uint32_t k = 0; k < count; ++k) {
    name_records::NameRecord n;
    if (!name_records::readRecord(table, 0, k, &n)) return std::nullopt;
    for (uint16_t id : {n.platformId, n.encodingId, n.languageId, n.nameId}) hashU16(hash, id);
    if (n.nameId != name_records::kNameIdSerial && !hashString(hash, table, uint64_t{stringOffset} + n.offset, n.length))
      return std::nullopt;
  }
  if (format == kNameFormatWithLanguageTags) {
    uint16_t tags = 0;
    if (!r.seek(name_records::kHeaderSize + uint64_t{count} * name_records::kRecordSize) || !r.readU16(&tags))
      return std::nullopt;
    hashU16(hash, tags);
    for (uint32_t k = 0; k < tags; ++k) {
      uint16_t length = 0, offset = 0;
      if (!r.readU16(&length) || !r.readU16(&offset) ||
          !hashString(hash, table, uint64_t{stringOffset} + offset, length))
        return std::nullopt;
    }
    static_assert(kLangTagRecordSize == 2 * sizeof(uint16_t));
  }
  return hash.finish();
}

std::vector<TableRange> licenseeParts(const Tag& tag, std::span<const uint8_t> table) {
  std::vector<TableRange> parts;
  if (tag == sfnt::kNameTag) {
    serialStrings(table, &parts);
  } else if (tag == sfnt::kHeadTag &&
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
