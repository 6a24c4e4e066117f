/*
 * Reads the raw fontRevision by seeking to byte 4; a table too short for the field gives nullopt.
 */
#include "sfnt/HeadTable.h"

#include "platform/ByteReader.h"
#include "sfnt/Tables.h"

namespace sfnt {

std::optional<uint32_t> headFontRevision(std::span<const uint8_t> head) {
  platform::ByteReader r(head);
  uint32_t revision = 0;
  if (!r.seek(head::kFontRevisionOffset) || !r.readU32(&revision)) return std::nullopt;
  return revision;
}

}  // namespace sfnt
