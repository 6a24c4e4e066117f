#pragma once
// The table directory of an sfnt font, read once: the offset table and every table record,
// each table bounds-checked against the file. Views only; the bytes stay the caller's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sfnt/SfntTypes.h"
#include "sfnt/Tag.h"

namespace sfnt {

struct TableRecord {
  Tag tag{};
  uint32_t checksum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;  // without the padding to a multiple of 4
};

struct Directory {
  std::span<const uint8_t> bytes;  // the whole font
  _sfntHeader header{};            // version as the four bytes stand, the rest in host order
  std::vector<TableRecord> tables;  // in directory order

  Tag version() const;
  bool isCff() const;
  // The first record with this tag, or null.
  const TableRecord* find(const Tag& tag) const;
  // Its position in the directory, when there is one.
  std::optional<size_t> indexOf(const Tag& tag) const;
  // The table's bytes, without padding; inside the file (readDirectory checked it).
  std::span<const uint8_t> data(const TableRecord& record) const { return bytes.subspan(record.offset, record.length); }
  // Where the directory ends: 12 + 16 * numTables.
  uint64_t end() const { return kSfntHeaderSize + uint64_t{kTableRecordSize} * tables.size(); }
  // The first two of the directory and the tables, each with its padding, that share a
  // byte ("the directory", "table 'GPOS'"); empty when all lie apart. A table is taken as
  // occupying its length rounded up to 4, since its checksum counts the padding as zeros.
  std::optional<std::pair<std::string, std::string>> firstOverlap() const;
};

// Where the tables of a font do not lie as a font built from its directory alone lays them:
// on 4-byte boundaries, apart from each other and the directory (padding included), every
// byte outside them zero padding, the file ending where its last table ends, padded.
struct LayoutProblem {
  enum Kind { Overlap, Misaligned, ByteOutsideTables, EndNotAtLastTable } kind;
  std::string text;  // "byte 301 lies outside every table and is not zero padding", ...
};
// The first such problem of the font `d` was read from; none where it is laid out so.
std::optional<LayoutProblem> firstLayoutProblem(const Directory& d);

// File offset of record i's checksum field.
inline uint64_t recordChecksumOffset(size_t index) {
  return kSfntHeaderSize + uint64_t{kTableRecordSize} * index + kTableRecordChecksumOffset;
}

// The offset table: false, with `header` unchanged, when the bytes are shorter than it;
// filled whatever its version.
bool readOffsetTable(std::span<const uint8_t> bytes, _sfntHeader* header);
// One 16-byte table record; false when `record` is not 16 bytes.
bool readTableRecord(std::span<const uint8_t> record, TableRecord* out);

// Reads the offset table and every record in one pass. False, with `error` saying what is
// wrong when given, when the bytes are shorter than the offset table, the directory runs past
// them, or a table (offset + length) lies outside them. With `fileSize`, `bytes` may hold
// only the offset table and the records of a file of that size, against which the tables
// are checked; data() is then not to be used.
bool readDirectory(std::span<const uint8_t> bytes, Directory* out, std::string* error = nullptr,
                   std::optional<uint64_t> fileSize = std::nullopt);

}  // namespace sfnt
