#pragma once
// `font-diff inspect`: a diff file as the application's loader reads it, as text or JSON.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "manifest/Manifest.h"

namespace tools {

struct InspectReport {
  std::string text;
  // Ways in which the diff contradicts itself (positions, tags, records or tables outside
  // the revised font); each is listed in the text. A diff made by `make` has none.
  std::vector<std::string> problems;
};

// The report on the diff `bytes` (named `name`); false with `error` (which does not repeat the
// name) when the loader refuses the file. `sums` is the manifest beside it: absent, loaded or
// refused; a manifest that is refused or disagrees with the tag table (tags and lengths of the
// new tables) is a problem.
bool inspectDiff(const std::string& name, std::span<const uint8_t> bytes, bool json,
                 const manifest::ManifestFile& sums, InspectReport* report, std::string* error);

// 16.16 fixed-point as a decimal with three fraction digits ("1.001").
std::string fixedToString(uint32_t value);
// A LONGDATETIME as "YYYY-MM-DDTHH:MM:SSZ", or empty when it lies before 1970 or after 9999.
std::string longDateTimeToString(uint64_t value);

}  // namespace tools
