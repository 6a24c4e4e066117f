/*
 * Runs the engine's update over an in-memory file system. The inputs are stored as files first,
 * then one manager loads the installed font, takes its serial and builds the output from the diff.
 * Each stage can end the run early, and the result keeps what was learned up to that point.
 */
#include "tools/EngineBuild.h"

#include "manifest/Manifest.h"
#include "opentype/OpenTypeManager.h"
#include "platform/MemoryFileSystem.h"

namespace tools {

namespace {

bool keepGoing(int32_t, int32_t, const std::string&, const std::string&, void*) { return false; }

// Separate directories keep an installed font and a diff with the same file name from overwriting
// each other.
const char kInstalledDir[] = "/installed/";
const char kDiffDir[] = "/diff/";
const char kOutputPath[] = "/output/revised.otf";

}  // namespace

EngineBuildResult buildWithEngine(std::vector<uint8_t> installed, std::vector<uint8_t> diff,
                                  const std::string& installedName, const std::string& diffName,
                                  bool requireSerial, const std::vector<uint8_t>* manifest) {
  EngineBuildResult out;
  platform::MemoryFileSystem fs;
  const std::string installedPath = kInstalledDir + installedName;
  const std::string diffPath = kDiffDir + diffName;
  fs.setFile(installedPath, std::move(installed));
  fs.setFile(diffPath, std::move(diff));
  if (manifest != nullptr) fs.setFile(manifest::manifestPathFor(diffPath), *manifest);

  OpenTypeManager manager(fs);
  out.result = manager.loadOpenTypeDiff(installedPath, keepGoing, nullptr, 1, 0);
  if (out.result != UPDATE_SUCCESS) return out;
  out.loaded = true;
  out.serialFound = manager.takeSerialNumber();
  out.macintoshSerial = manager.serialNumber();
  out.windowsSerial = manager.serialNumberUni();
  if (!out.serialFound && requireSerial) {
    // The load had succeeded, so the result must be replaced; `loaded` stays true, which tells
    // this case from a failed load.
    out.result = UPDATE_ERR_READ_FONT;
    return out;
  }
  out.result = manager.creatFontFileDiff(installedPath, diffPath, kOutputPath, keepGoing, nullptr, 1, 0);
  // Copied before the result is tested, so a failed build still carries its refusal.
  out.usedManifest = manager.usedManifest();
  out.refusal = manager.refusal();
  if (out.result != UPDATE_SUCCESS) return out;
  out.font = fs.takeFile(kOutputPath);
  out.verifySum = manager.verifyCheckSum();
  return out;
}

}  // namespace tools
