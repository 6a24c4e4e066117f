#pragma once
// Writes a diff file (".pa"), the loader's format in the other direction: the 53-byte header, one 18-byte tag-table entry per table
// of the revised font, and a change block for each changed table, packed, big-endian.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "diff/SabunTypes.h"
#include "sfnt/Tag.h"
#include "diff/DiffRecords.h"

namespace diff {

using sfnt::Tag;

// The record sizes of the format are those of the loader (diff/SabunTypes.h).
constexpr size_t kDiffFontNameSize = sizeof(_UPDATE_HEADER::font_name);
constexpr size_t kDiffMaxEntries = 255;
static_assert(kUpdateHeaderSize == 4 + kDiffFontNameSize + 4 + 4 + 1 + 8);

struct DiffHeader {
  std::array<uint8_t, kDiffFontNameSize> fontName{};  // NUL-padded
  uint32_t fontVersion = 0;
  uint32_t fontLength = 0;
  uint64_t createTime = 0;  // LONGDATETIME: seconds since 1904-01-01 00:00 UTC
};

struct DiffEntry {
  Tag tag{};
  uint8_t tablePos = 0;
  uint8_t dataPos = 0;
  uint32_t upDataLength = 0;
  uint32_t upDataOffset = 0;
  bool changed = false;  // false: sabunOffset 0, the table is taken over unchanged
  TableDelta delta;
  std::span<const uint8_t> newTable;  // the bytes that insert records carry
};

// Bytes of the change block that holds `delta`, its two counts included.
size_t changeBlockSize(const TableDelta& delta);

// The diff file, entries in the given order, each change block right after the previous one.
// False with `error` when the file would not fit the format (too many entries, an offset
// beyond 32 bits, a record outside its table).
bool writeDiff(const DiffHeader& header, const std::vector<DiffEntry>& entries,
               std::vector<uint8_t>* out, std::string* error);

}  // namespace diff
