#include "tools/JsonText.h"

#include <cstdio>

#include "platform/Unicode.h"

namespace tools {

std::string jsonString(std::span<const uint8_t> bytes) {
  bool utf8 = platform::isValidUtf8(bytes);
  std::string out = "\"";
  for (uint8_t c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsonString(const std::string& s) {
  return jsonString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

std::string jsonErrorObject(const std::string* file, const std::string& error) {
  return "{\"error\": " + jsonString(error) + ", \"file\": " + (file != nullptr ? jsonString(*file) : "null") + "}\n";
}

}  // namespace tools
