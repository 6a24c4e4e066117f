#pragma once
// `font-diff verify`: whether a licensee's installed font is exactly the foundry's old or new
// version apart from the serial, judged by the manifest that `font-diff make` wrote.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "manifest/Manifest.h"

namespace tools {

struct VerifyReport {
  enum Verdict { Old, New, Neither } verdict = Neither;
  struct Table {
    manifest::Tag tag{};
    uint32_t length = 0;
    bool matchesOld = false;
    bool matchesNew = false;
  };
  std::vector<Table> tables;  // the font's, in directory order
  // Tables a side lists that the font lacks.
  std::vector<manifest::Tag> missingOld, missingNew;
  // Where every table is the new side's, what the font breaks of what every new version has
  // (the 'OTTO' signature, the layout, the checksums): the verdict is then neither.
  std::vector<std::string> problems;
  std::string text;  // what the command prints (plain or JSON)
};

// False with `error` (what is wrong with the font, which the caller names) when the font's
// table directory cannot be read. `fontName` names the font in the text.
bool verifyFont(const std::string& fontName, std::span<const uint8_t> font, const manifest::Manifest& sums,
                bool json, VerifyReport* report, std::string* error);

}  // namespace tools
