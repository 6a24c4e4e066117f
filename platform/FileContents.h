#pragma once
// Whether a held file holds exactly the given bytes, read back in pieces: a verification by
// bytes that needs no second whole copy of a font.

#include <cstdint>
#include <span>

#include "platform/FileSystem.h"

namespace platform {

// True when `file` is exactly `expected`: as long, and every byte the same.
bool holdsExactly(FileSystem& fs, const FileHandle& file, std::span<const uint8_t> expected);

}  // namespace platform
