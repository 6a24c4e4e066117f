#pragma once
// Unicode helpers for file names, which arrive as UTF-8 bytes that may be ill-formed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Well-formed UTF-8 by the Unicode standard (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text);
inline bool isValidUtf8(std::span<const uint8_t> bytes) {
  return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Length of the well-formed UTF-8 sequence that starts at text[pos] (pos < size), 0 when
// none does.
size_t utf8SequenceLength(std::string_view text, size_t pos);

// Length in UTF-16 code units; every byte that does not begin a well-formed sequence counts
// as one unit.
size_t utf16Length(std::string_view text);

// The text as a terminal may be handed it: control characters (C0 but the line break, DEL and
// the C1 controls U+0080 to U+009F, which terminals take as CSI, OSC and the like) and bytes
// outside a well-formed sequence as \xHH, each byte of them.
std::string terminalText(std::string_view text);
// The same for a text that is one line (a path, a progress report): its line breaks too.
std::string terminalLine(std::string_view text);

// The text with each byte outside a well-formed sequence as \xHH, for a display that would
// show every such byte as the same replacement character; the rest as it is.
std::string strayBytesShown(std::string_view text);

// Unicode Normalization Form KC; empty when the text is not well-formed UTF-8.
std::optional<std::string> toNFKC(std::string_view text);

}  // namespace platform
