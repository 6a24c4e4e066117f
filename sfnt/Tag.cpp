/*
 * Renders a tag for messages, escaping bytes outside printable ASCII.
 */
#include "sfnt/Tag.h"

namespace sfnt {

std::string tagText(const Tag& tag) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t c : tag) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // High nibble first: byte 0x0A becomes \x0A.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace sfnt
