/*
 * Reads an sfnt offset table and table directory into an SfntFont, and renews the checksums of a
 * font image in place. SfntFont holds a span over the caller's bytes, not a copy, so those bytes
 * must outlive it. readSfnt checks each table's range once; SfntFont::data and recomputeChecksums
 * slice by offset and length on the strength of that check.
 */
#include "tools/SfntFont.h"

#include <algorithm>
#include <cstring>

#include "opentype/CommonTool.h"
#include "platform/ByteReader.h"

namespace tools {

namespace {

constexpr std::array<const char*, 17> kKnownTags = {
    "BASE", "CFF ", "EBDT", "EBLC", "GPOS", "GSUB", "OS/2", "VORG", "cmap",
    "head", "hhea", "hmtx", "maxp", "name", "post", "vhea", "vmtx"};

// head.checkSumAdjustment: offset and the sum that the whole font must reach.
constexpr size_t kCheckSumAdjustmentOffset = 8;
constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;

}  // namespace

bool isKnownTag(const Tag& tag) {
  // Exactly four bytes are compared, as a Tag has no terminator; the trailing space of "CFF "
  // counts.
  return std::any_of(kKnownTags.begin(), kKnownTags.end(),
                     [&](const char* known) { return std::memcmp(known, tag.data(), 4) == 0; });
}

const TableRecord* SfntFont::find(const Tag& tag) const {
  for (const TableRecord& record : tables) {
    if (record.tag == tag) return &record;
  }
  return nullptr;
}

bool readSfnt(std::span<const uint8_t> bytes, SfntFont* font, std::string* error) {
  platform::ByteReader reader(bytes);
  SfntFont out;
  out.bytes = bytes;
  if (!reader.readBytes(out.version.data(), 4) || !reader.readU16(&out.numTables) ||
      !reader.readU16(&out.searchRange) || !reader.readU16(&out.entrySelector) ||
      !reader.readU16(&out.rangeShift)) {
    *error = "shorter than an sfnt offset table (" + std::to_string(kSfntHeaderSize) + " bytes)";
    return false;
  }
  out.tables.resize(out.numTables);
  for (uint16_t i = 0; i < out.numTables; ++i) {
    TableRecord& record = out.tables[i];
    if (!reader.readBytes(record.tag.data(), 4) || !reader.readU32(&record.checksum) ||
        !reader.readU32(&record.offset) || !reader.readU32(&record.length)) {
      *error = "table directory of " + std::to_string(out.numTables) +
               " records runs past the end of the file";
      return false;
    }
    // Only the bounds are checked here: overlapping tables and repeated tags are accepted, and
    // find returns the first of a repeated tag.
    if (!platform::rangeFits(record.offset, record.length, bytes.size())) {
      *error = "table '" + tagString(record.tag) + "' (offset " + std::to_string(record.offset) +
               ", length " + std::to_string(record.length) + ") lies outside the file";
      return false;
    }
  }
  *font = std::move(out);
  return true;
}

uint32_t tableChecksum(std::span<const uint8_t> table) { return CommonTool::calcTableCheckSum(table); }

bool recomputeChecksums(std::span<uint8_t> image, std::string* error) {
  SfntFont font;
  if (!readSfnt(image, &font, error)) return false;
  platform::ByteWriter writer(image);
  const Tag head = makeTag("head");
  // An index equal to the table count means no head table, and the final adjustment is then
  // skipped.
  size_t headIndex = font.tables.size();
  for (size_t i = 0; i < font.tables.size(); ++i) {
    if (font.tables[i].tag == head) {
      if (font.tables[i].length < kCheckSumAdjustmentOffset + 4) {
        *error = "head table is shorter than 12 bytes";
        return false;
      }
      headIndex = i;
      // The field must be zero while the sums are taken, or its old value would enter both head's
      // checksum and the whole font's. The length check comes before this first write, so a
      // failure leaves the image unchanged.
      writer.putU32(font.tables[i].offset + kCheckSumAdjustmentOffset, 0);
      break;
    }
  }
  for (size_t i = 0; i < font.tables.size(); ++i) {
    const TableRecord& record = font.tables[i];
    uint32_t sum = tableChecksum(std::span<const uint8_t>(image).subspan(record.offset, record.length));
    // With a 12-byte header, 16-byte records and the checksum 4 bytes into a record, record 2's
    // checksum goes to byte 12 + 32 + 4 = 48.
    writer.putU32(kSfntHeaderSize + kTableRecordSize * i + kTableRecordChecksumOffset, sum);
  }
  if (headIndex < font.tables.size()) {
    // Taken last because the sum covers the directory checksums just written.
    uint32_t whole = tableChecksum(image);
    // The unsigned subtraction may wrap: a sum of 0xC0000000 gives 0xF1B0AFBA, and adding the two
    // modulo 2^32 gives the magic value again.
    writer.putU32(font.tables[headIndex].offset + kCheckSumAdjustmentOffset, kChecksumMagic - whole);
  }
  return true;
}

}  // namespace tools
