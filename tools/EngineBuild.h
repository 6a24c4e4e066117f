#pragma once
// Runs the application's build of a revised font (load the installed font, take its serial,
// load the diff, build with the serial carried over, checksums) on bytes in memory, through
// the engine itself, so that what the tool checks is what a licensee's copy will get.

#include <cstdint>
#include <string>
#include <vector>

#include "diff/Refusal.h"
#include "opentype/OpenTypeManager.h"
#include "update/UpdateTypes.h"

namespace tools {

struct EngineBuildResult {
  UpdateResult result = UPDATE_ERR_READ_FONT;
  bool loaded = false;  // the installed font was read by the engine
  bool serialFound = false;
  std::vector<uint8_t> font;     // the revised font on success
  uint32_t verifySum = 0;        // the engine's sum of the written image
  // The serial fields the engine took from the installed font (zero where it found none).
  OpenTypeManager::SerialField macintoshSerial{};
  OpenTypeManager::SerialField windowsSerial{};
  bool usedManifest = false;
  std::optional<diff::Refusal> refusal;  // why the engine refused, when it says
};

// `installedName` and `diffName` are the file names the engine reports in its progress
// texts. With `requireSerial`, an installed font without both serial records ends the build
// with UPDATE_ERR_READ_FONT, as in the application. `manifest`, when given, lies beside the
// diff as the text of its manifest.
EngineBuildResult buildWithEngine(std::vector<uint8_t> installed, std::vector<uint8_t> diff,
                                  const std::string& installedName, const std::string& diffName,
                                  bool requireSerial, const std::vector<uint8_t>* manifest = nullptr);

}  // namespace tools
