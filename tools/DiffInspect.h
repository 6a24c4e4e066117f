#pragma once
// `font-diff inspect`: a diff file as the application's loader reads it, as text or JSON.

#include <cstdint>
#include <span>
#include <string>

namespace tools {

// The report on the diff `bytes` (named `name`); false with `error` when the loader refuses
// the file.
bool inspectDiff(const std::string& name, std::span<const uint8_t> bytes, bool json,
                 std::string* report, std::string* error);

// 16.16 fixed-point as a decimal with three fraction digits ("1.001").
std::string fixedToString(uint32_t value);
// A LONGDATETIME as "YYYY-MM-DDTHH:MM:SSZ", or empty when it lies before 1970 or after 9999.
std::string longDateTimeToString(uint64_t value);

}  // namespace tools
