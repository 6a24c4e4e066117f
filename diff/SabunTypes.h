#pragma once
// Records of a diff file ("VTTP"): the header, the tag-table entry and the two change records.
// In the file every integer is big-endian and records are packed; in memory the integers are
// held in host order. The sizes below are those of the records in the file.

#include <cstddef>
#include <cstdint>

// Header at offset 0.
struct _UPDATE_HEADER {
  char font_header[4];    // magic "VTTP"
  char font_name[32];     // full name (name ID 4), NUL padded, not NUL terminated when full
  uint32_t font_version;  // head fontRevision an installed copy must have
  uint32_t font_length;   // length of the revised font file
  uint8_t tagNum;         // entries in the tag table = tables of the revised font
  uint8_t createtime[8];  // creation stamp, carried only
};
inline constexpr size_t kUpdateHeaderSize = 53;
inline constexpr size_t kUpdateHeaderVersionEnd = 40;  // magic, name and version
inline constexpr char kUpdateMagic[4] = {'V', 'T', 'T', 'P'};

// One tag-table entry; entry i lies at kUpdateHeaderSize + kUpdateTagTableSize * i.
struct _UPDATE_TAG_TABLE {
  char name[4];            // table tag
  uint8_t tablePos;        // index of the table's record in the revised directory
  uint8_t dataPos;         // ordinal of the table's data in the revised file (carried only)
  uint32_t sabunOffset;    // offset of the change block in the diff file; 0: table unchanged
  uint32_t up_datalength;  // length of the revised table, unpadded
  uint32_t up_dataOffset;  // offset of the revised table in the revised file
};
inline constexpr size_t kUpdateTagTableSize = 18;

// Copy record: bytes taken over from the installed table.
struct _oldFontStruct {
  uint32_t src_offset;  // inside the installed table
  uint32_t src_length;
  uint32_t dst_offset;  // inside the revised table
};
inline constexpr size_t kOldFontStructSize = 12;

// Insert record header: followed in the file by `length` bytes of table data.
struct _newFontStruct {
  uint32_t offset;  // inside the revised table
  uint32_t length;
};
inline constexpr size_t kNewFontStructSize = 8;

// Each of the copy and insert counts of a change block.
inline constexpr size_t kChangeCountSize = 4;
