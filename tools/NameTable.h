#pragma once
// The name records of an OpenType `name` table, as the diff tool needs them: the Macintosh
// full name that identifies installed copies and the serial records (name ID 13) that every
// licensee's copy carries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "opentype/NameRecords.h"

namespace tools {

// Sizes and IDs of the `name` table, as the engine reads them.
constexpr size_t kNameHeaderSize = name_records::kHeaderSize;
constexpr size_t kNameRecordSize = name_records::kRecordSize;
constexpr uint16_t kNameIdFullName = name_records::kNameIdFullName;
constexpr uint16_t kNameIdSerial = name_records::kNameIdSerial;

struct NameRecord {
  uint16_t platformID = 0;
  uint16_t encodingID = 0;
  uint16_t languageID = 0;
  uint16_t nameID = 0;
  uint16_t length = 0;
  uint32_t tableOffset = 0;  // of the string, from the start of the table
};

// Reads every record; false with `error` when a record or its string lies outside the table.
bool readNameRecords(std::span<const uint8_t> table, std::vector<NameRecord>* records,
                     std::string* error);

// The first record with these four values, or null.
const NameRecord* findName(const std::vector<NameRecord>& records, uint16_t platformID,
                           uint16_t encodingID, uint16_t languageID, uint16_t nameID);

// The Macintosh serial (1, 0, 0, 13) and the Windows serial (3, 1, 0x0409, 13) that the
// application carries over from an installed copy.
const NameRecord* macintoshSerial(const std::vector<NameRecord>& records);
const NameRecord* windowsSerial(const std::vector<NameRecord>& records);
// The Macintosh full name (1, 0, 0, 4) that identifies an installed copy.
const NameRecord* macintoshFullName(const std::vector<NameRecord>& records);

}  // namespace tools
