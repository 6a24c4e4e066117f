/*
 * Holds one tag-table entry and decodes its change block: a copy count, the copy records, an
 * insert count, then the insert records, each followed by its bytes. MakeSabunData sets the fixed
 * fields first and passes a block only when the entry has one. Insert bytes are not copied but
 * remain spans of that block.
 */
#include "diff/SabunTagObject.h"

#include <cstring>

#include "platform/ByteReader.h"

void SabunTagObject::setTagTableData(const uint8_t* tag, uint8_t tablePos, uint8_t dataPos,
                                     uint32_t sabunOffset, uint32_t up_datalength,
                                     uint32_t up_dataOffset) {
  std::memcpy(m_UpdateTabTable.name, tag, 4);
  m_UpdateTabTable.tablePos = tablePos;
  m_UpdateTabTable.dataPos = dataPos;
  m_UpdateTabTable.sabunOffset = sabunOffset;
  m_UpdateTabTable.up_datalength = up_datalength;
  m_UpdateTabTable.up_dataOffset = up_dataOffset;
  std::memcpy(m_TagName, tag, 4);
  // The name field of the record has no room for a terminator, so this copy serves as the C
  // string.
  m_TagName[4] = '\0';
}

bool SabunTagObject::setOldNewData(std::span<const uint8_t> block) {
  // Set before anything is read, so it marks an entry that has a block, even one that fails to
  // parse.
  m_bUpdateFlag = true;
  platform::ByteReader r(block);
  uint32_t copies = 0;
  if (!r.readU32(&copies)) return false;
  // Test the count against what is left before reserving, so a forged count cannot
  // allocate more than the file could describe.
  if (copies > r.remaining() / kOldFontStructSize) return false;
  m_oldCopyArray.reserve(copies);
  for (uint32_t k = 0; k < copies; ++k) {
    uint32_t src = 0, len = 0, dst = 0;
    if (!r.readU32(&src) || !r.readU32(&len) || !r.readU32(&dst)) return false;
    m_oldCopyArray.emplace_back().setOldFontStruct(src, len, dst);
  }
  uint32_t inserts = 0;
  if (!r.readU32(&inserts)) return false;
  // Eight bytes is the least an insert can take, so 20 bytes left allow a count of 2 at most;
  // readBytes then checks each record's data.
  if (inserts > r.remaining() / kNewFontStructSize) return false;
  m_newCopyArray.reserve(inserts);
  for (uint32_t k = 0; k < inserts; ++k) {
    uint32_t offset = 0, length = 0;
    std::span<const uint8_t> data;
    if (!r.readU32(&offset) || !r.readU32(&length) || !r.readBytes(length, &data)) return false;
    m_newCopyArray.emplace_back().setNewStructFont(offset, data);
  }
  return true;
}

void SabunTagObject::getTagName(char* name) const { std::memcpy(name, m_TagName, sizeof m_TagName); }

const OldTagObject* SabunTagObject::getOldTagObject(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_oldCopyArray.size()) return nullptr;
  return &m_oldCopyArray[static_cast<size_t>(index)];
}

const NewTagObject* SabunTagObject::getNewTagObject(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_newCopyArray.size()) return nullptr;
  return &m_newCopyArray[static_cast<size_t>(index)];
}
