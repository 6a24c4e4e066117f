#pragma once
// A typed view of the naming table ('name'): its header, its records and their strings, and
// the records the engine and the tool look for (the Macintosh full name, the serials).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sfnt/Tables.h"

namespace sfnt {

struct NameRecord {
  uint16_t platformID = 0;
  uint16_t encodingID = 0;
  uint16_t languageID = 0;
  uint16_t nameID = 0;
  uint16_t length = 0;
  uint16_t offset = 0;       // from the start of the string storage
  uint64_t tableOffset = 0;  // of the string, from the start of the table
  // Whether the string (tableOffset + length) lies inside the table.
  bool stringInside = false;

  bool is(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t id) const {
    return platformID == platform && encodingID == encoding && languageID == language && nameID == id;
  }
};

// A format 1 language-tag record: its string at tableOffset, `length` bytes.
struct LanguageTag {
  uint16_t length = 0;
  uint16_t offset = 0;       // from the start of the string storage
  uint64_t tableOffset = 0;  // of the string, from the start of the table
};

struct NameTable {
  std::span<const uint8_t> bytes;  // the whole table
  uint16_t format = 0;
  uint16_t count = 0;
  uint16_t stringOffset = 0;
  std::vector<NameRecord> records;  // all `count`, in table order

  // Where the records end: 6 + 12 * count.
  uint64_t recordsEnd() const { return name::kHeaderSize + uint64_t{name::kRecordSize} * count; }
  // The first record with these four values, or null.
  const NameRecord* find(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t id) const;
  // The Macintosh full name (1, 0, 0, 4) that identifies an installed copy.
  const NameRecord* macintoshFullName() const;
  // The serials the application carries over: Macintosh (1, 0, 0, 13), Windows (3, 1, 0x0409, 13).
  const NameRecord* macintoshSerial() const;
  const NameRecord* windowsSerial() const;
  // The record's string; it must lie inside the table (stringInside).
  std::span<const uint8_t> string(const NameRecord& record) const {
    return bytes.subspan(static_cast<size_t>(record.tableOffset), record.length);
  }
};

// Reads the header and every record. False, with `error` when given, when the header or the
// records run past the table; with `keepWholeRecords`, records cut off by the table's end
// are left out instead (`count` keeps the header's value). Strings outside the table are
// marked, not refused: each caller says what it needs of the strings it reads.
bool readNameTable(std::span<const uint8_t> table, NameTable* out, std::string* error = nullptr,
                   bool keepWholeRecords = false);
// The language-tag records of a format 1 table (none for format 0). False when the count or
// the records run past the table; the strings are not checked.
bool readLanguageTags(const NameTable& table, std::vector<LanguageTag>* out);
// The first record whose string lies outside the table, or null.
const NameRecord* firstStringOutside(const NameTable& table);
// Where the header and the records end: after the records, and for format 1 after the
// language-tag count and the language-tag records (the count only, where they run past the
// table).
uint64_t structureEnd(const NameTable& table);
// True when a serial string (name ID 13) shares a byte with the string of another record or
// of a language tag, or with another serial string unless both start at the same byte and
// take the same serial (both platform 1, or neither) (strings outside the table are not
// counted). Tools that pool equal strings (fontTools does) make a serial placeholder equal
// to the full name one string: writing each licensee's serial there would rewrite the full
// name as well. Equal placeholders of the Windows serial in several languages pooled into
// one string are written alike, so they may stay one.
bool serialSharesStorage(const NameTable& table);

}  // namespace sfnt
