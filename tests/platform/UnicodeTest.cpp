#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include "platform/JsonText.h"

namespace {

struct Utf8Case {
  const char* label;
  std::string text;
  bool valid;
  size_t utf16Units;
};

TEST(Unicode, ValidityAndUtf16Length) {
  // In the invalid rows each ill-formed byte counts as one unit: "ab" and two stray bytes make 4.
  // A character beyond the BMP takes four bytes but two units, so with the "a" before it the
  // length is 3. The literal "a\x80" "b" is split because the hex escape would otherwise take in
  // the b.
  const Utf8Case cases[] = {
      {"empty", "", true, 0},
      {"ascii", "VT-KoruminaTQzw5-Reg.otf", true, 24},
      {"two-byte", "caf\xC3\xA9", true, 4},
      {"kana, three bytes each", "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xB3\xE3\x83\x88", true, 4},
      {"beyond the BMP: a surrogate pair", "a\xF0\x9F\x98\x80", true, 3},
      {"lone continuation byte", "a\x80" "b", false, 3},
      {"overlong slash", "\xC0\xAF", false, 2},
      {"overlong three-byte", "\xE0\x80\xAF", false, 3},
      {"encoded surrogate", "\xED\xA0\x80", false, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 4},
      {"truncated sequence at the end", "ab\xE3\x83", false, 4},
      {"Latin-1 byte", "Caf\xE9.otf", false, 8},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(platform::isValidUtf8(c.text), c.valid);
    EXPECT_EQ(platform::utf16Length(c.text), c.utf16Units);
  }
}

TEST(Unicode, TerminalTextEscapesWhatATerminalWouldAct) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/a/VT-KoruminaTQzw5-Reg.otf", "/Users/a/VT-KoruminaTQzw5-Reg.otf"},
      {"改訂元（/a b\\c）\n\n正しく", "改訂元（/a b\\c）\n\n正しく"},  // line breaks are the texts' own
      {"e\x1B]0;x\x07\x1B[2J\r\t\x7F", "e\\x1B]0;x\\x07\\x1B[2J\\x0D\\x09\\x7F"},
      {"C1 \xC2\x9B" "31m \xC2\x85 \xC2\x80|\xC2\xA0\xC3\xA9", "C1 \\xC2\\x9B31m \\xC2\\x85 \\xC2\\x80|\xC2\xA0\xC3\xA9"},
      {"bad\xFF\x9B\xE3\x83", "bad\\xFF\\x9B\\xE3\\x83"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& [in, shown] : cases) EXPECT_EQ(platform::terminalText(in), shown) << in;
  EXPECT_EQ(platform::terminalLine("/a/b\nc\x1B/\xC3\xA9"), "/a/b\\x0Ac\\x1B/\xC3\xA9") << "a line: its breaks too";
}

TEST(Unicode, NfkcFoldsCompatibilityForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"VT-KoruminaTQzw5-Reg.otf", "VT-KoruminaTQzw5-Reg.otf"},
      // full-width Latin letters
      {"VT-KoruminaTQzw5-\xEF\xBC\xB2\xEF\xBD\x85\xEF\xBD\x87.otf", "VT-KoruminaTQzw5-Reg.otf"},
      // half-width katakana KA + voiced mark -> GA
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},
      // ligature fi
      {"\xEF\xAC\x81", "fi"},
      // e + combining acute -> precomposed
      {"e\xCC\x81", "\xC3\xA9"},
  };
  // toNFKC gives an optional, so a refusal fails the comparison too.
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::toNFKC(in), out) << in;
}

TEST(Unicode, NfkcRefusesIllFormedInput) {
  // ICU would copy these bytes through unchanged.
  EXPECT_EQ(platform::toNFKC("VT-KoruminaTQzw5-Reg\xFF.otf"), std::nullopt);
  // A surrogate encoded as three bytes is ill-formed UTF-8.
  EXPECT_EQ(platform::toNFKC("\xED\xA0\x80"), std::nullopt);
}

// A JSON reader gets every name back: well-formed characters as they are, each byte of no
// character as the lone surrogate U+DC00 + byte (what Python's os.fsencode turns back into
// the byte), so that no two names read the same.
TEST(Unicode, JsonStringKeepsCharactersAndMarksEachStrayByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v/caf\xC3\xA9", "\"/v/caf\xC3\xA9\""},
      {"/v/caf\xE9", "\"/v/caf\\uDCE9\""},
      {"/v/\xC3\xA9\xFF", "\"/v/\xC3\xA9\\uDCFF\""},  // the well-formed part stays as it is
      {"/v/\xC3\x83\xC2\xA9\xC3\xBF", "\"/v/\xC3\x83\xC2\xA9\xC3\xBF\""},  // what Latin-1 made of it
      {"\xC0\xAF", "\"\\uDCC0\\uDCAF\""},                                  // overlong slash
      {"a\x80", "\"a\\uDC80\""},                                           // lone continuation byte
      {"\xED\xA0\x80", "\"\\uDCED\\uDCA0\\uDC80\""},                       // encoded surrogate
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                                // U+FFFD itself
      {"\xEF\xBF\xBD\xFF", "\"\xEF\xBF\xBD\\uDCFF\""},
      {"\xE2\x80\xAE" "evil\xE2\x80\x8D", "\"\xE2\x80\xAE" "evil\xE2\x80\x8D\""},  // bidi override, ZWJ
      {"\\xE9", "\"\\\\xE9\""},
      {"a\"b\nc\x7F", "\"a\\\"b\\u000Ac\\u007F\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
  };
  for (const auto& [in, json] : cases) {
    EXPECT_EQ(platform::jsonString(in), json) << in;
    EXPECT_TRUE(platform::isValidUtf8(platform::jsonString(in))) << in;
  }
}

}  // namespace
