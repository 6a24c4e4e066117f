#pragma once
// One table of an installed font, with the revised version of that table's directory record
// once it is built.

#include <cstdint>
#include <span>

#include "sfnt/SfntTypes.h"

class SabunTagObject;

class TagObj {
 public:
  // Takes the 16-byte table record `record` of the installed font `file` (the manager's
  // copy, which outlives this object). `type` is the design's object type, which nothing
  // reads. False, with nothing taken, when the record is not 16 bytes or its table
  // (offset + length) does not lie inside the file.
  bool CreateTagObject(int32_t type, std::span<const uint8_t> record, std::span<const uint8_t> file);

  _TableList getTableList() const { return m_TableList; }
  _TableList getNewTableList() const { return m_NewTblLst; }
  void getTagName(char* name) const;
  const char* tagName() const { return m_TagName; }
  int32_t byte4length() const { return m_byte4length; }
  // The installed table's bytes inside the manager's file copy.
  std::span<const uint8_t> installedData() const { return m_installedData; }

  // Builds the revised table from its diff entry straight into `destination` (its place in
  // the revised image: exactly up_datalength zero bytes) and sets its directory record.
  // False when an unchanged table's length differs from the entry's, or a copy or insert
  // record reaches outside the installed or the revised table.
  bool createUpdateTagObject(const SabunTagObject& entry, std::span<uint8_t> destination);

  int32_t getTableNum() const { return m_TableNum; }
  // True once a revised table was built.
  bool isBuilt() const { return m_bBuilt; }

 private:
  _TableList m_TableList{};
  char m_TagName[5] = {};
  int32_t m_byte4length = 0;
  std::span<const uint8_t> m_installedData;
  _TableList m_NewTblLst{};
  int32_t m_TableNum = 0;
  bool m_bBuilt = false;
};
