#pragma once
// `font-diff apply`: a diff applied to one installed copy exactly as the application builds
// the revised font, written to a new file; the installed copy is only read.

#include <string>
#include <vector>

#include "update/UpdateTypes.h"

namespace tools {

struct ApplyOutcome {
  UpdateResult result = UPDATE_ERR_READ_FONT;
  std::string error;  // names the file and what is wrong, when result is not UPDATE_SUCCESS
  std::vector<std::string> warnings;
};

ApplyOutcome applyDiff(const std::string& installedPath, const std::string& diffPath,
                       const std::string& outputPath);

}  // namespace tools
