#pragma once
// A typed view of the head table, as far as the engine reads it.

#include <cstdint>
#include <optional>
#include <span>

namespace sfnt {

// fontRevision (the raw 32 bits of the 16.16 value) of a head table's bytes, when they hold it.
std::optional<uint32_t> headFontRevision(std::span<const uint8_t> head);

}  // namespace sfnt
