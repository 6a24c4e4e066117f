#pragma once
// `font-diff make`: the diff that turns an old version of a font into its new version, with
// every check that the diff format and the application impose, and a trial build through the
// engine before anything is handed back.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteBuffer.h"
#include "platform/FileSystem.h"

namespace tools {

// Seconds between 1904-01-01 (LONGDATETIME epoch) and 1970-01-01 (Unix epoch).
constexpr uint64_t kLongDateTimeUnixOffset = 2082844800;

struct MakeInput {
  std::string oldName;  // how the files are named in messages
  std::string newName;
  // Both are taken. Once the diff is made, the trial build runs on OLD in place (its serials
  // replaced) rather than on a copy.
  platform::ByteBuffer oldBytes;
  platform::ByteBuffer newBytes;
  // The file NEW was read from, held open (both or neither): NEW's bytes then go before the
  // trial build, which is compared with NEW read again through `fs` in pieces, so that make
  // never holds the build beside both fonts. NEW read again must be NEW as first read: make
  // refuses when it changed meanwhile.
  platform::FileSystem* fs = nullptr;
  const platform::FileHandle* newFile = nullptr;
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
// is set, else `now`; as LONGDATETIME. False when the variable is not a plain decimal number,
// or `now` lies before 1904.
bool creationTime(const char* sourceDateEpoch, int64_t now, uint64_t* longDateTime);

}  // namespace tools
