#pragma once
// Finds, for one table, the runs of bytes that the new version shares with the old version of
// the same table, and expresses the new table as copy records (runs taken from the old table)
// and insert records (bytes carried in the diff). Near-linear: a rolling-hash index over the
// old table, sampled every few positions, and one greedy pass over the new table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "diff/DiffRecords.h"
#include "diff/SabunTypes.h"

namespace tools {

struct ByteRange {
  uint32_t offset = 0;
  uint32_t length = 0;
};

using diff::CopyRecord;
using diff::InsertRecord;
using diff::TableDelta;

// What each record costs in a diff file: a copy record, and an insert record before its data.
constexpr size_t kCopyRecordCost = kOldFontStructSize;
constexpr size_t kInsertRecordCost = kNewFontStructSize;

// The new table as records over the old one. Bytes of `newTable` that no record covers are
// zero (the builder zero-fills a table before applying records). Bytes of the old table
// inside `unusableOld` (licensee-specific bytes such as serial strings) are never copied.
TableDelta diffTable(std::span<const uint8_t> oldTable, std::span<const uint8_t> newTable,
                     std::span<const ByteRange> unusableOld = {});

}  // namespace tools
