#pragma once
// Fields of the OpenType naming table ('name') that the engine reads: its header, its
// 12-byte name records and the IDs of the full-name and serial records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ByteReader.h"

namespace name_records {

// Header: format, count, stringOffset (16-bit each); records follow.
inline constexpr size_t kHeaderSize = 6;
inline constexpr size_t kRecordSize = 12;

inline constexpr uint16_t kPlatformMacintosh = 1;
inline constexpr uint16_t kEncodingRoman = 0;
inline constexpr uint16_t kLanguageEnglish = 0;
inline constexpr uint16_t kPlatformWindows = 3;
inline constexpr uint16_t kEncodingUnicodeBmp = 1;
inline constexpr uint16_t kLanguageEnglishUs = 0x0409;
inline constexpr uint16_t kNameIdFullName = 4;
inline constexpr uint16_t kNameIdSerial = 13;

struct NameRecord {
  uint16_t platformId = 0, encodingId = 0, languageId = 0, nameId = 0, length = 0, offset = 0;

  bool is(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t id) const {
    return platformId == platform && encodingId == encoding && languageId == language && nameId == id;
  }
};

// Record k of the name table that starts at `table` in `data`; false when it does not lie
// inside the data.
inline bool readRecord(std::span<const uint8_t> data, uint64_t table, uint64_t k, NameRecord* out) {
  platform::ByteReader r(data);
  NameRecord n;
  if (!r.seek(table + kHeaderSize + k * kRecordSize) || !r.readU16(&n.platformId) || !r.readU16(&n.encodingId) ||
      !r.readU16(&n.languageId) || !r.readU16(&n.nameId) || !r.readU16(&n.length) || !r.readU16(&n.offset))
    return false;
  *out = n;
  return true;
}

// Where a record's string lies (from any common origin) and whether it is a serial record.
struct StringRange {
  uint64_t begin = 0;
  uint64_t length = 0;
  bool serial = false;
};

// True when a serial string shares a byte with the string of another record. Tools that
// pool equal strings (fontTools does) make a serial placeholder equal to the full name one
// string: writing each licensee's serial there would rewrite the full name as well.
inline bool serialSharesStorage(std::vector<StringRange> ranges) {
  std::erase_if(ranges, [](const StringRange& r) { return r.length == 0; });
  std::sort(ranges.begin(), ranges.end(), [](const StringRange& a, const StringRange& b) { return a.begin < b.begin; });
  // A range overlaps an earlier-starting one exactly when it starts before that one ends.
  uint64_t endOfAny = 0, endOfSerial = 0;
  for (const StringRange& r : ranges) {
    if (r.begin < (r.serial ? endOfAny : endOfSerial)) return true;
    endOfAny = std::max(endOfAny, r.begin + r.length);
    if (r.serial) endOfSerial = std::max(endOfSerial, r.begin + r.length);
  }
  return false;
}

}  // namespace name_records
