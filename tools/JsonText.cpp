/*
 * Forwards string quoting to the platform layer and builds the error object by concatenation,
 * passing both the message and the file name through that quoting.
 */
#include "tools/JsonText.h"

#include "platform/JsonText.h"

namespace tools {

std::string jsonString(std::span<const uint8_t> bytes) { return platform::jsonString(bytes); }

std::string jsonString(const std::string& s) { return platform::jsonString(s); }

std::string jsonErrorObject(const std::string* file, const std::string& error) {
  return "{\"error\": " + jsonString(error) + ", \"file\": " + (file != nullptr ? jsonString(*file) : "null") + "}\n";
}

}  // namespace tools
