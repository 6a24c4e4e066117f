/*
 * Computes the sums a manifest holds for a table. licenseeParts finds the byte ranges to mask, and
 * MaskedHasher walks the table once, feeding zeros for those ranges and the real bytes between
 * them; tableSum does this in one call. nameContentSum instead hashes the decoded records of a
 * name table, so that string positions do not count.
 */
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
  // A name table that cannot be read yields no ranges, so its bytes are hashed as they stand.
  if (!sfnt::readNameTable(table, &names, nullptr, true)) return;
  for (const sfnt::NameRecord& n : names.records)
    if (n.nameID == sfnt::name::kNameIdSerial && n.length > 0 && n.stringInside)
      out->push_back({static_cast<uint32_t>(n.tableOffset), n.length});
}

void hashU16(Sha256& hash, uint16_t v) {
  // The high byte goes first whatever the machine's byte order: 258 is fed as 1, 2.
  const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  hash.update(bytes);
}

// Length and bytes of the string at `at` of the table, false when it lies outside.
bool hashString(Sha256& hash, std::span<const uint8_t> table, uint64_t at, uint16_t length) {
  std::span<const uint8_t> text;
  if (!platform::ByteReader(table).sub(at, length, &text)) return false;
  // Feeding the length first keeps string borders in the sum: "ab", "c" and "a", "bc" hash
  // differently.
  hashU16(hash, length);
  hash.update(text);
  return true;
}

}  // namespace

std::optional<Digest> nameContentSum(std::span<const uint8_t> table) {
  sfnt::NameTable names;
  if (!sfnt::readNameTable(table, &names)) return std::nullopt;
  Sha256 hash;
  hashU16(hash, names.format);
  hashU16(hash, names.count);
  for (const sfnt::NameRecord& n : names.records) {
    // The IDs of serial records are hashed too, so adding or dropping such a record changes the
    // sum; only its length and string are left out.
    for (uint16_t id : {n.platformID, n.encodingID, n.languageID, n.nameID}) hashU16(hash, id);
    if (n.nameID != sfnt::name::kNameIdSerial && !hashString(hash, table, n.tableOffset, n.length))
      return std::nullopt;
  }
  if (names.format == sfnt::name::kFormatWithLanguageTags) {
    std::vector<sfnt::LanguageTag> tags;
    if (!sfnt::readLanguageTags(names, &tags)) return std::nullopt;
    hashU16(hash, static_cast<uint16_t>(tags.size()));
    for (const sfnt::LanguageTag& tag : tags)
      if (!hashString(hash, table, tag.tableOffset, tag.length)) return std::nullopt;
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
    // Sums are taken in 64 bits so that they cannot wrap. {10, 20} and {25, 10} meet, as 25 <= 30,
    // and become {10, 25}; ranges that just touch are joined as well.
    if (!merged.empty() && p.offset <= uint64_t{merged.back().offset} + merged.back().length) {
      // The maximum matters when a range lies inside the previous one: {12, 3} after {10, 20} must
      // leave the end at 30.
      const uint64_t end = std::max(uint64_t{merged.back().offset} + merged.back().length, uint64_t{p.offset} + p.length);
      merged.back().length = static_cast<uint32_t>(end - merged.back().offset);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

// The ranges are found here, once, so the name records must be final before construction. The
// bytes are only viewed and must outlive the hasher.
MaskedHasher::MaskedHasher(const Tag& tag, std::span<const uint8_t> table)
    : m_table(table), m_parts(licenseeParts(tag, table)) {}

void MaskedHasher::advance(uint64_t upTo) {
  upTo = std::min<uint64_t>(upTo, m_table.size());
  // Each licensee's part is fed as zeros.
  while (m_pos < upTo) {
    while (m_part < m_parts.size() && uint64_t{m_parts[m_part].offset} + m_parts[m_part].length <= m_pos) ++m_part;
    // With a part {8, 4}, advance(10) feeds 8 real bytes and 2 zeros; advance(20) then feeds 2
    // zeros and bytes 12 to 19.
    const bool inPart = m_part < m_parts.size() && m_parts[m_part].offset <= m_pos;
    const uint64_t partEnd = inPart ? uint64_t{m_parts[m_part].offset} + m_parts[m_part].length : 0;
    const uint64_t to = inPart ? std::min(partEnd, upTo)
                               : (m_part < m_parts.size() ? std::min<uint64_t>(m_parts[m_part].offset, upTo) : upTo);
    if (inPart)
      m_hash.updateZeros(to - m_pos);
    else
      m_hash.update(m_table.subspan(m_pos, to - m_pos));
    m_pos = to;
  }
}

std::optional<Digest> MaskedHasher::finish() {
  // Feeds whatever advance has not yet covered, so all bytes must be final by now.
  advance(m_table.size());
  return m_hash.finish();
}

std::optional<TableSum> tableSum(const Tag& tag, std::span<const uint8_t> table) {
  if (table.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  std::optional<Digest> digest = MaskedHasher(tag, table).finish();
  if (!digest) return std::nullopt;
  return TableSum{tag, static_cast<uint32_t>(table.size()), *digest};
}

}  // namespace manifest
