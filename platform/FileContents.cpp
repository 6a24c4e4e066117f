#include "platform/FileContents.h"

#include <algorithm>

namespace platform {

bool holdsExactly(FileSystem& fs, const FileHandle& file, std::span<const uint8_t> expected) {
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0;; at += kPiece) {
    const size_t left = expected.size() - at;
    const bool last = left <= kPiece;
    const size_t n = last ? left : kPiece;
    // One byte more than is left at the end: a longer file differs.
    auto piece = fs.readAt(file, at, last ? n + 1 : n);
    const auto want = expected.subspan(at, n);
    if (!piece || !std::equal(piece->begin(), piece->end(), want.begin(), want.end())) return false;
    if (last) return true;
  }
}

}  // namespace platform
