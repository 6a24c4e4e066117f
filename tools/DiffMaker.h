#pragma once
// `font-diff make`: the diff that turns an old version of a font into its new version, with
// every check that the diff format and the application impose, and a trial build through the
// engine before anything is handed back.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tools {

// Seconds between 1904-01-01 (LONGDATETIME epoch) and 1970-01-01 (Unix epoch).
constexpr uint64_t kLongDateTimeUnixOffset = 2082844800;

struct MakeInput {
  std::string oldName;  // how the files are named in messages
  std::string newName;
  // OLD is taken: once the diff is made, the trial build runs on it in place (its serials
  // replaced), so that make never holds a third copy of a font beside OLD, NEW and the build.
  std::vector<uint8_t> oldBytes;
  std::span<const uint8_t> newBytes;
  uint64_t createTime = 0;  // LONGDATETIME
};

struct MakeOutcome {
  bool ok = false;
  std::vector<uint8_t> diff;
  std::string manifest;  // the text of the manifest to write beside the diff
  std::vector<std::string> warnings;
  std::string error;  // names the file and what is wrong
};

MakeOutcome makeDiff(MakeInput input);

// The creation stamp: SOURCE_DATE_EPOCH (decimal seconds since 1970) when `sourceDateEpoch`
// is set, else `now`; as LONGDATETIME. False when the variable is not a plain decimal number.
bool creationTime(const char* sourceDateEpoch, int64_t now, uint64_t* longDateTime);

}  // namespace tools
