// Carbon-style scalar types and result codes shared by the system-version, process and
// Apple Event layers that stand in for the Carbon calls on Linux.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Result of a Carbon-style call: 0 on success, otherwise a negative error code.
using OSErr = int16_t;
// A four-character code: the ASCII bytes of the four characters, most significant first.
using OSType = uint32_t;
using FourCharCode = uint32_t;

constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;       // a null or malformed argument
constexpr OSErr fnfErr = -43;         // file or name not found
constexpr OSErr memFullErr = -108;
constexpr OSErr procNotFound = -600;  // no such process, or no further process
constexpr OSErr connectionInvalid = -609;

// "abcd" -> 0x61626364. The trailing blank of codes such as "psn " counts.
constexpr FourCharCode fourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// 0x61657674 -> "aevt"; bytes outside printable ASCII are shown as '?'.
std::string fourCharCodeString(FourCharCode code);

}  // namespace platform
