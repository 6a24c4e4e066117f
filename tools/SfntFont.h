#pragma once
// A read-only view of an sfnt font file for the diff tool: its offset table, its table
// directory and the bytes of each table, every offset checked against the file.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "opentype/SfntTypes.h"
#include "sfnt/Tag.h"

namespace tools {

using sfnt::Tag;
using sfnt::makeTag;
inline std::string tagString(const Tag& tag) { return sfnt::tagText(tag); }

// The 17 tables that the diff engine accepts in an installed font.
bool isKnownTag(const Tag& tag);

struct TableRecord {
  Tag tag{};
  uint32_t checksum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct SfntFont {
  std::span<const uint8_t> bytes;  // the whole file
  Tag version{};
  uint16_t numTables = 0;
  uint16_t searchRange = 0;
  uint16_t entrySelector = 0;
  uint16_t rangeShift = 0;
  std::vector<TableRecord> tables;  // in directory order

  // The first record with this tag, or null.
  const TableRecord* find(const Tag& tag) const;
  // The table's bytes, without padding (inside the file: checked when read).
  std::span<const uint8_t> data(const TableRecord& record) const {
    return bytes.subspan(record.offset, record.length);
  }
};

// Reads the offset table and the directory of `bytes`. False, with `error` saying what is
// wrong, when the directory or a table lies outside the file.
bool readSfnt(std::span<const uint8_t> bytes, SfntFont* font, std::string* error);

// The OpenType table checksum: the sum of the big-endian words of the table padded with zero
// bytes to a multiple of 4.
uint32_t tableChecksum(std::span<const uint8_t> table);

// Renews every directory checksum and head's checkSumAdjustment in a font image whose
// directory was checked by readSfnt.
bool recomputeChecksums(std::span<uint8_t> image, std::string* error);

}  // namespace tools
