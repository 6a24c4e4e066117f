/*
 * Parses a name table's header and records into NameRecord values and finds single records by an
 * exact match on four IDs. readNameRecords checks each string's range, so a returned record can
 * slice the same table without a further check. The lookups return pointers into the caller's
 * vector, which must outlive them and must not be reallocated while they are in use.
 */
#include "tools/NameTable.h"

#include "platform/ByteReader.h"

namespace tools {

namespace {
using name_records::kEncodingRoman;
using name_records::kEncodingUnicodeBmp;
using name_records::kLanguageEnglish;
using name_records::kLanguageEnglishUs;
using name_records::kPlatformMacintosh;
using name_records::kPlatformWindows;
}  // namespace

bool readNameRecords(std::span<const uint8_t> table, std::vector<NameRecord>* records,
                     std::string* error) {
  platform::ByteReader reader(table);
  uint16_t format = 0, count = 0, stringOffset = 0;
  if (!reader.readU16(&format) || !reader.readU16(&count) || !reader.readU16(&stringOffset)) {
    *error = "name table is shorter than its header";
    return false;
  }
  // Filled aside and moved out at the end, so a failure leaves *records as it was. The 16-bit
  // count limits this allocation to 65,535 records before any of them has been read.
  std::vector<NameRecord> out(count);
  for (uint16_t k = 0; k < count; ++k) {
    NameRecord& r = out[k];
    uint16_t offset = 0;
    if (!reader.readU16(&r.platformID) || !reader.readU16(&r.encodingID) ||
        !reader.readU16(&r.languageID) || !reader.readU16(&r.nameID) ||
        !reader.readU16(&r.length) || !reader.readU16(&offset)) {
      *error = "name table's " + std::to_string(count) + " records run past its end";
      return false;
    }
    // Widened before the addition, since two 16-bit values can add up to 131,070. A stringOffset
    // of 30 and an offset of 12 place the string at byte 42 of the table.
    r.tableOffset = uint32_t{stringOffset} + offset;
    if (!platform::rangeFits(r.tableOffset, r.length, table.size())) {
      *error = "string of name record " + std::to_string(k) + " (name ID " +
               std::to_string(r.nameID) + ") lies outside the name table";
      return false;
    }
  }
  *records = std::move(out);
  return true;
}

const NameRecord* findName(const std::vector<NameRecord>& records, uint16_t platformID,
                           uint16_t encodingID, uint16_t languageID, uint16_t nameID) {
  for (const NameRecord& r : records) {
    if (r.platformID == platformID && r.encodingID == encodingID && r.languageID == languageID &&
        r.nameID == nameID) {
      return &r;
    }
  }
  return nullptr;
}

const NameRecord* macintoshSerial(const std::vector<NameRecord>& records) {
  return findName(records, kPlatformMacintosh, kEncodingRoman, kLanguageEnglish, kNameIdSerial);
}
const NameRecord* windowsSerial(const std::vector<NameRecord>& records) {
  return findName(records, kPlatformWindows, kEncodingUnicodeBmp, kLanguageEnglishUs, kNameIdSerial);
}
const NameRecord* macintoshFullName(const std::vector<NameRecord>& records) {
  return findName(records, kPlatformMacintosh, kEncodingRoman, kLanguageEnglish,
                  kNameIdFullName);
}

}  // namespace tools
