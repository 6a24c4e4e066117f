/*
 * Checks code against itself on arbitrary bytes and aborts on a contradiction: codes written into
 * an AppleDouble record must read back, and the text and JSON reports on one diff must agree. The
 * JSON is verified by a small recursive walk whose methods share one position, each starting at
 * the current character and leaving the position behind what it consumed. Refused input is a
 * normal outcome, provided both sides refuse it alike.
 */
#include "fuzz/ToolsHarness.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "manifest/Manifest.h"
#include "platform/AppleDouble.h"
#include "platform/ByteReader.h"
#include "tools/DiffInspect.h"

namespace fuzz_harness {
namespace {

constexpr size_t kCodesPrefix = 8;

// A recursive-descent walk over one JSON value from `at`; false on any ill-formed part.
class JsonWalk {
 public:
  explicit JsonWalk(std::span<const char> text) : m_text(text) {}
  // The whole text must be used up: "{} x" fails because the walk stops at 3 of 4 characters.
  bool document() {
    space();
    if (!value(0)) return false;
    space();
    return m_at == m_text.size();
  }

 private:
  // Bounds the recursion, so deep nesting is refused instead of exhausting the stack. The
  // outermost value has depth 0, so 65 nested arrays pass and a 66th fails.
  static constexpr int kMaxDepth = 64;

  bool value(int depth) {
    if (depth > kMaxDepth || m_at >= m_text.size()) return false;
    const char c = m_text[m_at];
    if (c == '{') return container(depth, '}', true);
    if (c == '[') return container(depth, ']', false);
    if (c == '"') return string();
    // Anything else must be a non-empty run of number or literal characters; its spelling is not
    // checked.
    const size_t start = m_at;
    while (m_at < m_text.size() && std::strchr("+-.0123456789eEtruefalsn", m_text[m_at]) != nullptr) ++m_at;
    return m_at > start;
  }
  bool container(int depth, char close, bool object) {
    ++m_at;
    space();
    // Empty containers are accepted only here, before the loop. After a comma another member is
    // required, so "[1,]" fails on the empty run before the bracket.
    if (m_at < m_text.size() && m_text[m_at] == close) return ++m_at, true;
    for (;;) {
      if (object) {
        if (m_at >= m_text.size() || m_text[m_at] != '"' || !string()) return false;
        space();
        if (m_at >= m_text.size() || m_text[m_at++] != ':') return false;
        space();
      }
      if (!value(depth + 1)) return false;
      space();
      if (m_at >= m_text.size()) return false;
      const char c = m_text[m_at++];
      if (c == close) return true;
      if (c != ',') return false;
      space();
    }
  }
  // Expects the position on the opening quote, which it skips unchecked; both callers test for it
  // first.
  bool string() {
    ++m_at;
    while (m_at < m_text.size()) {
      // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative and be
      // taken for a control character below.
      const unsigned char c = static_cast<unsigned char>(m_text[m_at++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (m_at >= m_text.size()) return false;
      const char e = m_text[m_at++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i)
          if (m_at >= m_text.size() || std::strchr("0123456789abcdefABCDEF", m_text[m_at++]) == nullptr) return false;
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
        return false;
      }
    }
    return false;
  }
  void space() {
    while (m_at < m_text.size() && std::strchr(" \t\r\n", m_text[m_at]) != nullptr) ++m_at;
  }

  std::span<const char> m_text;
  size_t m_at = 0;
};

}  // namespace

bool wellFormedJson(std::span<const char> text) { return JsonWalk(text).document(); }

void appleDoubleRoundTrip(const uint8_t* data, size_t size) {
  if (size < kCodesPrefix) return;
  platform::ByteReader prefix(data, kCodesPrefix);
  uint32_t type = 0, creator = 0;
  prefix.readU32(&type);
  prefix.readU32(&creator);
  const std::vector<uint8_t> original(data + kCodesPrefix, data + size);
  std::vector<uint8_t> record = original;
  // Taken from the untouched copy, since writeCodes edits its record in place. If the range starts
  // at 50, only bytes 50 to 57 may change.
  const auto range = platform::appledouble::finderInfoRange(original);
  const bool written = platform::appledouble::writeCodes(record, type, creator);
  if (written != range.has_value()) std::abort();
  if (!written) {
    if (platform::appledouble::readCodes(original).has_value() || record != original) std::abort();
    return;
  }
  // An empty result compares unequal to the pair, so a failed read aborts too.
  if (platform::appledouble::readCodes(record) != std::make_pair(type, creator)) std::abort();
  // Only the eight code bytes changed, and the record still says the same of itself.
  for (size_t i = 0; i < record.size(); ++i)
    if (record[i] != original[i] && (i < range->first || i >= range->first + kCodesPrefix)) std::abort();
  if (platform::appledouble::finderInfoRange(record) != range) std::abort();
}

void inspectDiff(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // Both runs get this same default manifest and the same name, so only the format flag differs
  // between them.
  const manifest::ManifestFile none;
  tools::InspectReport text, json;
  std::string textError, jsonError;
  const bool textOk = tools::inspectDiff("fuzz.pa", bytes, false, none, &text, &textError);
  const bool jsonOk = tools::inspectDiff("fuzz.pa", bytes, true, none, &json, &jsonError);
  if (textOk != jsonOk || textError != jsonError) std::abort();
  if (!textOk) return;
  if (text.problems != json.problems) std::abort();
  if (!wellFormedJson(std::span<const char>(json.text.data(), json.text.size()))) std::abort();
}

}  // namespace fuzz_harness
