#pragma once
// One table of an installed font, with the revised version of that table once it is built.

#include <cstdint>
#include <span>
#include <vector>

#include "opentype/OpenTypeObj.h"
#include "opentype/SfntTypes.h"

class SabunTagObject;

class TagObj : public OpenTypeObj {
 public:
  TagObj();

  // Takes the 16-byte table record `record` of the installed font `file` (the manager's
  // copy, which outlives this object). False, with nothing taken, when the record is not
  // 16 bytes or its table (offset + length) does not lie inside the file.
  bool CreateTagObject(int32_t type, std::span<const uint8_t> record, std::span<const uint8_t> file);

  _TableList getTableList() const { return m_TableList; }
  _TableList getNewTableList() const { return m_NewTblLst; }
  void getTagName(char* name) const;
  const char* tagName() const { return m_TagName; }
  int32_t byte4length() const { return m_byte4length; }
  // The installed table's bytes inside the manager's file copy.
  std::span<const uint8_t> installedData() const { return m_installedData; }

  // Builds the revised table from its diff entry into a buffer of its own (zero beyond the
  // table's length) and sets its directory record. False when an unchanged table's length
  // differs from the entry's, or a copy or insert record reaches outside the installed or
  // the revised table.
  bool createUpdateTagObject(const SabunTagObject& entry);
  // The same, built straight into `destination`: the table's place in the revised image,
  // exactly up_datalength bytes and zero-filled. No buffer of its own is made.
  bool createUpdateTagObject(const SabunTagObject& entry, std::span<uint8_t> destination);

  int32_t getTableNum() const { return m_TableNum; }
  int32_t getWriteNum() const { return m_WriteNum; }
  // The revised table when it was built into a buffer of its own (m_byte4length + 1 bytes),
  // empty otherwise; still owned by this object.
  std::span<const uint8_t> getNewUpdateData() const { return m_pNewUpdateData; }
  // True once a revised table was built.
  bool isBuilt() const { return m_bBuilt; }

 private:
  bool buildInto(const SabunTagObject& entry, std::span<uint8_t> table);

  _TableList m_TableList{};
  char m_TagName[5] = {};
  int32_t m_byte4length = 0;
  const uint8_t* m_TableAddress = nullptr;    // the record inside the file copy
  const uint8_t* m_TopDataAddress = nullptr;  // the table's first byte inside the file copy
  std::span<const uint8_t> m_installedData;
  std::vector<uint8_t> m_pNewUpdateData;
  _TableList m_NewTblLst{};
  int32_t m_TableNum = 0;
  int32_t m_WriteNum = 0;
  bool m_bBuilt = false;
};
