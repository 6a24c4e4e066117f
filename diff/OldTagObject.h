#pragma once
// One copy record of a change block: bytes taken over from the installed font's table.

#include "diff/SabunTypes.h"

class OldTagObject {
 public:
  void setOldFontStruct(uint32_t src_offset, uint32_t src_length, uint32_t dst_offset);
  _oldFontStruct getOldFontStruct() const { return m_oldFontStruct; }

 private:
  _oldFontStruct m_oldFontStruct{};
};
