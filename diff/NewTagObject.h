#pragma once
// One insert record of a change block: its offset and the new bytes carried in the diff, seen
// in the loaded diff file, which the MakeSabunData that loaded it holds (so one buffer holds
// them all instead of one allocation per record).

#include <cstdint>
#include <span>

#include "diff/SabunTypes.h"

class NewTagObject {
 public:
  // `data` holds the record's bytes; its size is the record's length. They are not copied:
  // they must outlive this record.
  void setNewStructFont(uint32_t offset, std::span<const uint8_t> data);
  _newFontStruct getNewStructFont() const { return m_NewFontStruct; }
  std::span<const uint8_t> getData() const { return m_pData; }

 private:
  _newFontStruct m_NewFontStruct{};
  std::span<const uint8_t> m_pData;
};
