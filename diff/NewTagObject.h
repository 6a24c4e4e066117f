#pragma once
// One insert record of a change block: new bytes carried in the diff, owned here.

#include <cstdint>
#include <span>
#include <vector>

#include "diff/SabunTypes.h"

class NewTagObject {
 public:
  // `data` holds the record's bytes; its size is the record's length. The bytes are copied.
  void setNewStructFont(uint32_t offset, std::span<const uint8_t> data);
  _newFontStruct getNewStructFont() const { return m_NewFontStruct; }
  std::span<const uint8_t> getData() const { return m_pData; }

 private:
  _newFontStruct m_NewFontStruct{};
  std::vector<uint8_t> m_pData;
};
