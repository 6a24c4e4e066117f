#pragma once
// The two record types of a table's change block as a writer builds them: copy records
// (bytes taken from the installed table) and insert records (bytes carried in the diff).

#include <cstdint>
#include <vector>

namespace diff {

struct CopyRecord {
  uint32_t srcOffset = 0;  // in the old table
  uint32_t length = 0;
  uint32_t dstOffset = 0;  // in the new table
  bool operator==(const CopyRecord&) const = default;
};

// The inserted bytes are those of the new table at [offset, offset + length).
struct InsertRecord {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool operator==(const InsertRecord&) const = default;
};

// One table's change block.
struct TableDelta {
  std::vector<CopyRecord> copies;    // ascending dstOffset, not overlapping
  std::vector<InsertRecord> inserts;  // ascending offset, not overlapping
};

}  // namespace diff
