#pragma once
// The helper's line protocol: the wizard writes one installed path per line on the helper's
// standard input; the helper answers each with one line on its standard output:
//   <UpdateResult value> <UpdateResult name>[: <reason>]
// A path that holds a line break cannot be sent; the wizard revises such a font as before.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "update/UpdateTypes.h"

namespace sysfonts {

// Longest request line the helper reads; longer lines are refused whole.
inline constexpr size_t kMaxRequestLength = 4096;

// One request line from `in`, without its line break; false at the end of the input. A line
// longer than kMaxRequestLength is read to its end and answered as `tooLong`.
bool readRequest(std::FILE* in, std::string* line, bool* tooLong);

std::string answerLine(UpdateResult result, const std::string& reason);
// The result of an answer line (without its line break); none unless it starts with one of
// the UpdateResult values followed by a blank or the end.
std::optional<UpdateResult> parseAnswer(std::string_view line);

}  // namespace sysfonts
