/*
 * Builds a quoted JSON literal byte by byte, after one check of the whole input decides how bytes
 * from 0x80 up are written.
 */
#include "platform/JsonText.h"

#include <cstdio>

#include "platform/Unicode.h"

namespace platform {

std::string jsonString(std::span<const uint8_t> bytes) {
  const bool utf8 = isValidUtf8(bytes);
  std::string out = "\"";
  for (uint8_t c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsonString(const std::string& text) {
  return jsonString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
