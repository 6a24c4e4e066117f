#include "platform/JsonText.h"

#include <cstdio>

#include "platform/Unicode.h"

namespace platform {

std::string jsonString(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out = "\"";
  const auto escape = [&out](unsigned codeUnit) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", codeUnit);
    out += escaped;
  };
  for (size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<uint8_t>(text[pos]);
    const size_t n = utf8SequenceLength(text, pos);
    if (n == 0) {
      // A byte of no character: the lone low surrogate U+DC00 + byte, which no character
      // gives, so the name reads back byte for byte (Python's surrogateescape).
      escape(0xDC00u + c);
      pos += 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      pos += 1;
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
      pos += 1;
    } else {
      out.append(text, pos, n);
      pos += n;
    }
  }
  return out + "\"";
}

std::string jsonString(const std::string& text) {
  return jsonString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
