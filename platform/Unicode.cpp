/*
 * Steps through text one UTF-8 sequence at a time, with utf8SequenceLength as the single judge of
 * what is well-formed. On a result of 0, isValidUtf8 gives up, while the length count and the
 * display text take that one byte as stray and resume at the next, so a good sequence behind a bad
 * byte is still found. The three display functions differ only in the Escaped value they hand to
 * escaped(), which builds the output.
 */
#include "platform/Unicode.h"

#include <cstdint>

namespace platform {

size_t utf8SequenceLength(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  const auto continuation = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  // pos must lie below the size, or this unsigned difference wraps. The tests on left come before
  // the continuation calls, so that short-circuiting keeps those from reading past the end.
  const size_t left = text.size() - pos;
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // continuation byte or overlong two-byte form
  if (lead < 0xE0) return (left >= 2 && continuation(1)) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3 || !continuation(1) || !continuation(2)) return 0;
    // E0 9F BF would decode to U+07FF, which fits in two bytes; A0 is the lowest second byte,
    // giving U+0800.
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead < 0xF5) {
    if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool isValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t n = utf8SequenceLength(text, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = utf8SequenceLength(text, pos);
    if (n == 0) {
      ++units;
      ++pos;
      continue;
    }
    units += (n == 4) ? 2 : 1;  // beyond the BMP: a surrogate pair
    pos += n;
  }
  return units;
}

namespace {

// Which of a text's bytes a display shows as \xHH.
enum class Escaped { strayBytes, controlsButLineBreaks, controls };

std::string escaped(std::string_view text, Escaped what) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](uint8_t byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  };
  const bool controls = what != Escaped::strayBytes;
  const bool keepLineBreaks = what == Escaped::controlsButLineBreaks;
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = utf8SequenceLength(text, pos);
    const auto byte = static_cast<uint8_t>(text[pos]);
    const bool c0 = controls && n == 1 && ((byte < 0x20 && (byte != '\n' || !keepLineBreaks)) || byte == 0x7F);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+009B comes out as \xC2\x9B, while C2
    // A0, the no-break space, passes unchanged.
    const bool c1 = controls && n == 2 && byte == 0xC2 && static_cast<uint8_t>(text[pos + 1]) < 0xA0;
    const size_t step = n == 0 ? 1 : n;
    if (n == 0 || c0 || c1) {
      for (size_t i = 0; i < step; ++i) escape(static_cast<uint8_t>(text[pos + i]));
    } else {
      out.append(text, pos, step);
    }
    pos += step;
  }
  return out;
}

}  // namespace

std::string strayBytesShown(std::string_view text) { return escaped(text, Escaped::strayBytes); }

std::string terminalText(std::string_view text) { return escaped(text, Escaped::controlsButLineBreaks); }

std::string terminalLine(std::string_view text) { return escaped(text, Escaped::controls); }

}  // namespace platform
