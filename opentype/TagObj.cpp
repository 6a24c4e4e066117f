#include "opentype/TagObj.h"

#include <climits>
#include <cstring>

#include "diff/SabunTagObject.h"
#include "opentype/CommonTool.h"
#include "platform/ByteReader.h"

TagObj::TagObj() { m_ObjectType = kTypeTag; }

bool TagObj::CreateTagObject(int32_t type, std::span<const uint8_t> record, std::span<const uint8_t> file) {
  platform::ByteReader r(record);
  _TableList list{};
  if (record.size() != kTableRecordSize || !r.readBytes(list.tag, 4) || !r.readU32(&list.checksum) ||
      !r.readU32(&list.offset) || !r.readU32(&list.length))
    return false;
  std::span<const uint8_t> data;
  if (!platform::ByteReader(file).sub(list.offset, list.length, &data)) return false;
  if (list.length > static_cast<uint32_t>(INT32_MAX - 3)) return false;

  m_ObjectType = type;
  std::memcpy(m_TagName, list.tag, 4);
  m_TagName[4] = '\0';
  m_TableList = list;
  m_TableAddress = record.data();
  m_TopDataAddress = data.data();
  m_installedData = data;
  m_byte4length = CommonTool::byte4_chk(static_cast<int32_t>(list.length));
  return true;
}

void TagObj::getTagName(char* name) const { std::memcpy(name, m_TagName, sizeof m_TagName); }

bool TagObj::createUpdateTagObject(const SabunTagObject& entry) {
  m_pNewUpdateData.clear();
  m_pNewUpdateData.shrink_to_fit();
  m_bBuilt = false;
  const _UPDATE_TAG_TABLE t = entry.getUpdateTagTable();
  if (t.up_datalength > static_cast<uint32_t>(INT32_MAX - 3)) return false;
  const int32_t padded = CommonTool::byte4_chk(static_cast<int32_t>(t.up_datalength));
  m_pNewUpdateData.assign(static_cast<size_t>(padded) + 1, 0);
  if (!buildInto(entry, std::span<uint8_t>(m_pNewUpdateData.data(), t.up_datalength))) {
    m_pNewUpdateData.clear();
    return false;
  }
  return true;
}

bool TagObj::createUpdateTagObject(const SabunTagObject& entry, std::span<uint8_t> destination) {
  m_pNewUpdateData.clear();
  m_pNewUpdateData.shrink_to_fit();
  m_bBuilt = false;
  if (destination.size() != entry.getUpdateTagTable().up_datalength) return false;
  return buildInto(entry, destination);
}

// Writes the revised table into `table` (zero-filled, up_datalength bytes); every record
// is tested against both tables before anything is copied.
bool TagObj::buildInto(const SabunTagObject& entry, std::span<uint8_t> table) {
  const _UPDATE_TAG_TABLE t = entry.getUpdateTagTable();
  if (t.up_datalength > static_cast<uint32_t>(INT32_MAX - 3)) return false;
  m_TableNum = t.tablePos;
  m_WriteNum = t.dataPos;
  m_byte4length = CommonTool::byte4_chk(static_cast<int32_t>(t.up_datalength));
  const uint64_t installedLength = m_installedData.size();

  _TableList revised{};
  std::memcpy(revised.tag, m_TableList.tag, 4);
  revised.offset = t.up_dataOffset;
  if (entry.isUpdateFlag()) {
    for (const OldTagObject& copy : entry.oldCopies()) {
      const _oldFontStruct c = copy.getOldFontStruct();
      if (!platform::rangeFits(c.src_offset, c.src_length, installedLength) ||
          !platform::rangeFits(c.dst_offset, c.src_length, table.size()))
        return false;
    }
    for (const NewTagObject& insert : entry.newCopies()) {
      const _newFontStruct n = insert.getNewStructFont();
      if (!platform::rangeFits(n.offset, n.length, table.size())) return false;
    }
    for (const OldTagObject& copy : entry.oldCopies()) {
      const _oldFontStruct c = copy.getOldFontStruct();
      if (c.src_length != 0)
        std::memmove(table.data() + c.dst_offset, m_installedData.data() + c.src_offset, c.src_length);
    }
    for (const NewTagObject& insert : entry.newCopies()) {
      const _newFontStruct n = insert.getNewStructFont();
      if (n.length != 0) std::memcpy(table.data() + n.offset, insert.getData().data(), n.length);
    }
    revised.length = t.up_datalength;
  } else {
    if (m_TableList.length != t.up_datalength) return false;
    if (!m_installedData.empty()) std::memcpy(table.data(), m_installedData.data(), m_installedData.size());
    revised.length = m_TableList.length;
  }
  revised.checksum = CommonTool::calcTableCheckSum(std::span<const uint8_t>(table.data(), table.size()));
  m_NewTblLst = revised;
  m_bBuilt = true;
  return true;
}
