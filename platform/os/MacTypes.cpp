/*
 * Spells a numeric code as text, taking its bytes by right shifts of 24, 16, 8 and 0.
 */
#include "platform/os/MacTypes.h"

namespace platform {

std::string fourCharCodeString(FourCharCode code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7f) text[i] = static_cast<char>(c);
  }
  return text;
}

}  // namespace platform
