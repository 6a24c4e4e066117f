#pragma once
// Writing the tool's results: a new file appears at its path whole or not at all.

#include <cstdint>
#include <span>
#include <string>

namespace tools {

// An output path may name nothing yet or a regular file, which is then replaced; anything
// else (a device such as /dev/null, a FIFO, a folder, a symbolic link) is refused, since
// replacing it would remove it. False with `error` naming the path and the reason.
bool acceptableOutputPath(const std::string& path, std::string* error);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`. False with `error` (naming the file and the reason) on any failure or when the
// path is not acceptable (above); the temporary file is then removed and whatever was at
// `path` is left as it was.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* error);

// True when both paths name the same existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace tools
