#pragma once
// One entry of a diff's tag table with the parsed change block of that table.

#include <cstdint>
#include <span>
#include <vector>

#include "diff/NewTagObject.h"
#include "diff/OldTagObject.h"
#include "diff/SabunTypes.h"

class SabunTagObject {
 public:
  void setTagTableData(const uint8_t* tag, uint8_t tablePos, uint8_t dataPos, uint32_t sabunOffset,
                       uint32_t up_datalength, uint32_t up_dataOffset);
  // Parses the change block that starts at block[0]; `block` runs to the end of the diff
  // file. False when the counts, records or insert data run past it (the entry then holds
  // the records read so far and is not to be used).
  bool setOldNewData(std::span<const uint8_t> block);

  _UPDATE_TAG_TABLE getUpdateTagTable() const { return m_UpdateTabTable; }
  // Copies the tag and its terminating zero (5 bytes) into `name`.
  void getTagName(char* name) const;
  const char* tagName() const { return m_TagName; }
  bool isUpdateFlag() const { return m_bUpdateFlag; }
  int32_t getOldCopyArraySize() const { return static_cast<int32_t>(m_oldCopyArray.size()); }
  int32_t getNewCopyArraySize() const { return static_cast<int32_t>(m_newCopyArray.size()); }
  // The record at `index`, or null when there is none.
  const OldTagObject* getOldTagObject(int32_t index) const;
  const NewTagObject* getNewTagObject(int32_t index) const;
  const std::vector<OldTagObject>& oldCopies() const { return m_oldCopyArray; }
  const std::vector<NewTagObject>& newCopies() const { return m_newCopyArray; }

 private:
  _UPDATE_TAG_TABLE m_UpdateTabTable{};
  char m_TagName[5] = {};
  std::vector<OldTagObject> m_oldCopyArray;
  std::vector<NewTagObject> m_newCopyArray;
  bool m_bUpdateFlag = false;
};
