#pragma once
// Identifying a font as a copy of the font that an update source revises: an OpenType font
// with CFF outlines, a head table whose fontRevision is the source's "version" and a
// Macintosh full name that is its "fontname". One check serves the scan (which reads only
// the directory and the head and name tables of a file) and the update's re-identification
// of the bytes it loaded.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/FileSystem.h"
#include "platform/FontInfo.h"
#include "sfnt/Directory.h"

namespace identification {

// The buffer the full name is read into, terminator included: a longer name identifies nothing.
inline constexpr size_t kFullNameBufferSize = 255;

// True when `head` (the head table's bytes) holds a fontRevision equal to the source's
// "version" (0 when it has none); the fontRevision is stored through `version` (when not
// null) whenever it is read.
bool headMatches(std::span<const uint8_t> head, const FontInfo& source, uint64_t* version);
// True when the first Macintosh full-name record of `name` (the name table's bytes) reads,
// as UTF-8, exactly as the source's "fontname".
bool fullNameMatches(std::span<const uint8_t> name, const FontInfo& source);

// A table's first `reach` bytes (at most its length), or none when they cannot be read.
using TableReader = std::function<std::optional<std::span<const uint8_t>>(const sfnt::TableRecord&, uint64_t reach)>;

// The identification over a font's directory (every table inside the file) and its tables as
// `read` gives them: the font must have tables and CFF outlines; the version test comes
// first (another version is refused without its name being read), then the name test.
bool identify(const sfnt::Directory& font, const TableReader& read, const FontInfo& source, uint64_t* version);

// The font's bytes.
bool identifyFont(std::span<const uint8_t> font, const FontInfo& source, uint64_t* version);
// The regular file at `path` (its folder opened without following links): its offset table,
// directory and head and name tables only, each as far as a check can reach into it.
bool identifyFontFile(platform::FileSystem& fs, const std::string& path, const FontInfo& source, uint64_t* version);

}  // namespace identification
