#pragma once
// The table registry: the tables a revisable font may hold, and the fields of the tables the
// engine reads (head, name), with their sizes beside them.

#include <array>
#include <cstddef>
#include <cstdint>

#include "sfnt/Tag.h"

namespace sfnt {

// The 17 tables a revisable font may hold; any other refuses the font.
inline constexpr std::array<Tag, 17> kKnownTags = {
    makeTag("BASE"), makeTag("CFF "), makeTag("EBDT"), makeTag("EBLC"), makeTag("GPOS"), makeTag("GSUB"),
    makeTag("OS/2"), makeTag("VORG"), makeTag("cmap"), makeTag("head"), makeTag("hhea"), makeTag("hmtx"),
    makeTag("maxp"), makeTag("name"), makeTag("post"), makeTag("vhea"), makeTag("vmtx")};
bool isKnownTag(const Tag& tag);

inline constexpr Tag kHeadTag = makeTag("head");
inline constexpr Tag kNameTag = makeTag("name");
// The sfnt version of fonts with CFF outlines.
inline constexpr Tag kCffVersion = makeTag("OTTO");

namespace head {
// fontRevision (16.16, used as its raw 32 bits) and checkSumAdjustment, 4 bytes each.
inline constexpr size_t kFontRevisionOffset = 4;
inline constexpr size_t kCheckSumAdjustmentOffset = 8;
inline constexpr size_t kFieldSize = 4;
// A head table must hold both fields to be revised.
inline constexpr size_t kMinimumLength = kCheckSumAdjustmentOffset + kFieldSize;
// The whole font's checksum after checkSumAdjustment is set.
inline constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;
}  // namespace head

namespace name {
// Header: format, count, stringOffset (16-bit each); then `count` records of six 16-bit
// fields: platformID, encodingID, languageID, nameID, length, offset.
inline constexpr size_t kHeaderSize = 6;
inline constexpr size_t kRecordSize = 12;
// Format 1 follows the records with langTagCount (16-bit) and that many language-tag records
// of two 16-bit fields: length, offset (from the start of the string storage).
inline constexpr uint16_t kFormatWithLanguageTags = 1;
inline constexpr size_t kLangTagCountSize = 2;
inline constexpr size_t kLangTagRecordSize = 4;

inline constexpr uint16_t kPlatformMacintosh = 1;
inline constexpr uint16_t kEncodingRoman = 0;
inline constexpr uint16_t kLanguageEnglish = 0;
inline constexpr uint16_t kPlatformWindows = 3;
inline constexpr uint16_t kEncodingUnicodeBmp = 1;
inline constexpr uint16_t kLanguageEnglishUs = 0x0409;
inline constexpr uint16_t kNameIdFullName = 4;
inline constexpr uint16_t kNameIdSerial = 13;
}  // namespace name

}  // namespace sfnt
