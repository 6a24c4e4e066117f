#pragma once
// font-diff's input files: read whole, with each way of failing said in words, and the
// signature test that tells a user which kind of file was given where a CFF font belongs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteBuffer.h"
#include "platform/FileSystem.h"

namespace tools {

// The bytes of `path`; nullopt with `reason` ("no such file", "is a folder, not a file",
// "not readable: Permission denied", ...), which names no path.
std::optional<std::vector<uint8_t>> readInputFile(platform::FileSystem& fs, const std::string& path,
                                                  std::string* reason);

// The same, but of a regular file at most `limit` bytes and one more are read, so that a file
// beyond a parser's bound is told from one that is not without reading it all (anything else,
// such as a pipe, is read whole).
std::optional<std::vector<uint8_t>> readInputFileAtMost(platform::FileSystem& fs, const std::string& path,
                                                        size_t limit, std::string* reason);

// The same for a whole font, into a buffer that only the read writes.
std::optional<platform::ByteBuffer> readInputFont(platform::FileSystem& fs, const std::string& path,
                                                  std::string* reason);

// The same, with `follower` told of the read as it goes (refused when the file's size changes
// while it is read).
std::optional<platform::ByteBuffer> readInputFontFollowed(platform::FileSystem& fs, const std::string& path,
                                                          platform::ReadFollower& follower, std::string* reason);

// Why a read failed with `err` (errno), in the words of readInputFile's reasons.
std::string readFailure(int err);

// An input file read whole through a handle that stays open where it is a regular file (a
// link to one followed), so that it can be read again in pieces by the handle, its bytes not
// held meanwhile; anything else (a pipe) is read as readInputFont reads it, without a handle.
struct HeldInput {
  platform::ByteBuffer bytes;
  std::optional<platform::FileHandle> file;
};
std::optional<HeldInput> readHeldInputFile(platform::FileSystem& fs, const std::string& path, std::string* reason);

// Why `bytes` is not an OpenType font with CFF outlines by its first four bytes, naming them
// ("not an OpenType font with CFF outlines: its first four bytes are 00 01 00 00 (a TrueType
// font), not 'OTTO'"); empty when it starts with "OTTO".
std::string cffSignatureProblem(std::span<const uint8_t> bytes);

}  // namespace tools
