/*
 * Stores an insert record, taking its length from the data span.
 */
#include "diff/NewTagObject.h"

void NewTagObject::setNewStructFont(uint32_t offset, std::span<const uint8_t> data) {
  m_NewFontStruct.offset = offset;
  m_NewFontStruct.length = static_cast<uint32_t>(data.size());
  m_pData = data;
}
