#pragma once
// Fields of the OpenType naming table ('name') that the engine reads: its header, its
// 12-byte name records and the IDs of the full-name and serial records.

#include <cstddef>
#include <cstdint>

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

}  // namespace name_records
