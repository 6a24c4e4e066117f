#pragma once
// A table tag: the four bytes of an sfnt table record, compared as they stand.

#include <array>
#include <cstdint>
#include <string>

namespace sfnt {

using Tag = std::array<uint8_t, 4>;

// The tag of a four-character literal: makeTag("CFF ").
constexpr Tag makeTag(const char (&text)[5]) {
  return Tag{static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]),
             static_cast<uint8_t>(text[3])};
}

// The tag as text: printable ASCII as it stands, other bytes as \xHH.
std::string tagText(const Tag& tag);

}  // namespace sfnt
