#pragma once
// JSON string literals for the documents the programs write (font-diff inspect --json, the
// run report).

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The bytes as a quoted JSON string: '"' and '\' escaped, control characters as \u00XX;
// each byte that is no UTF-8 character as \uDCXX (XX the byte), so that the bytes read back.
std::string jsonString(std::span<const uint8_t> bytes);
std::string jsonString(const std::string& text);

}  // namespace platform
