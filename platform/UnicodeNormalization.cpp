// NFKC by ICU, apart from the UTF-8 checks, so that a program that never normalises a name
// (font-diff) does not load ICU at its start.
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>

#include "platform/Unicode.h"

namespace platform {
namespace {

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::optional<std::string> toNFKC(std::string_view text) {
  if (isAscii(text)) return std::string(text);  // ASCII is invariant under NFKC
  // ICU copies ill-formed bytes through unchanged, so refuse them here.
  if (!isValidUtf8(text)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || nfkc == nullptr) return std::nullopt;
  if (text.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  nfkc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                      status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace platform
