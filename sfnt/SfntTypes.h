#pragma once
// The sfnt offset table and table record, held in host order in memory.

#include <cstddef>
#include <cstdint>

// Offset table, 12 bytes at file offset 0.
struct _sfntHeader {
  int32_t version;  // the four tag bytes in file order, not converted ("OTTO")
  uint16_t numTables;
  uint16_t searchRange;
  uint16_t entrySelector;
  uint16_t rangeShift;
};
inline constexpr size_t kSfntHeaderSize = 12;

// Table record, 16 bytes; record i lies at kSfntHeaderSize + kTableRecordSize * i.
struct _TableList {
  char tag[4];  // not NUL terminated
  uint32_t checksum;
  uint32_t offset;
  uint32_t length;  // without the padding to a multiple of 4
};
inline constexpr size_t kTableRecordSize = 16;
inline constexpr size_t kTableRecordChecksumOffset = 4;

static_assert(sizeof(_sfntHeader) == kSfntHeaderSize);
static_assert(sizeof(_TableList) == kTableRecordSize);

// The sfnt version of fonts with CFF outlines.
inline constexpr char kOpenTypeCffTag[4] = {'O', 'T', 'T', 'O'};
