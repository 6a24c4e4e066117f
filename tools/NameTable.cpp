#include "tools/NameTable.h"

#include "platform/ByteReader.h"

namespace tools {

namespace {
constexpr uint16_t kPlatformMacintosh = 1;
constexpr uint16_t kPlatformWindows = 3;
constexpr uint16_t kEncodingMacRoman = 0;
constexpr uint16_t kEncodingWindowsBmp = 1;
constexpr uint16_t kLanguageMacEnglish = 0;
constexpr uint16_t kLanguageWindowsEnUs = 0x0409;
}  // namespace

bool readNameRecords(std::span<const uint8_t> table, std::vector<NameRecord>* records,
                     std::string* error) {
  platform::ByteReader reader(table);
  uint16_t format = 0, count = 0, stringOffset = 0;
  if (!reader.readU16(&format) || !reader.readU16(&count) || !reader.readU16(&stringOffset)) {
    *error = "name table is shorter than its header";
    return false;
  }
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
  return findName(records, kPlatformMacintosh, kEncodingMacRoman, kLanguageMacEnglish, kNameIdSerial);
}
const NameRecord* windowsSerial(const std::vector<NameRecord>& records) {
  return findName(records, kPlatformWindows, kEncodingWindowsBmp, kLanguageWindowsEnUs, kNameIdSerial);
}
const NameRecord* macintoshFullName(const std::vector<NameRecord>& records) {
  return findName(records, kPlatformMacintosh, kEncodingMacRoman, kLanguageMacEnglish,
                  kNameIdFullName);
}

bool isValidUtf8(std::span<const uint8_t> text) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t c = text[i];
    size_t extra = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (extra > text.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace tools
