#pragma once
// JSON text for the tool's --json outputs.

#include <cstdint>
#include <span>
#include <string>

namespace tools {

// A JSON string (platform::jsonString); a byte of no UTF-8 character is \uDCXX.
std::string jsonString(std::span<const uint8_t> bytes);
std::string jsonString(const std::string& s);

// The one JSON object that a --json command prints when it has no answer:
// {"error": ERROR, "file": FILE}, with null for no file.
std::string jsonErrorObject(const std::string* file, const std::string& error);

}  // namespace tools
