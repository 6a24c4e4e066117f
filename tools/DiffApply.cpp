#include "tools/DiffApply.h"

#include <cerrno>

#include "diff/MakeSabunData.h"
#include "manifest/Manifest.h"
#include "opentype/OpenTypeManager.h"
#include "platform/FileContents.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/FontInfo.h"
#include "tools/EngineBuild.h"
#include "tools/InputFile.h"
#include "platform/MemoryFileSystem.h"
#include "tools/OutputFile.h"

namespace tools {

namespace {

// True when the scan of the application would take `installed` for a copy of the font that
// the diff revises (same full name and version).
bool identified(const std::vector<uint8_t>& installed, const std::vector<uint8_t>& diff) {
  platform::MemoryFileSystem fs;
  fs.setFile("/diff.pa", diff);
  fs.setFile("/installed.otf", installed);
  char name[kUpdateHeaderSize] = {};
  uint32_t version = 0;
  if (!MakeSabunData::checkSabunData("/diff.pa", name, &version, fs)) return false;
  FontInfo source;
  source.setString(FontInfo::kFontName, name);
  source.setNumber(FontInfo::kVersion, version);
  OpenTypeManager manager(fs);
  uint64_t installedVersion = 0;
  return manager.checkOpenTypeVersion("/installed.otf", source, &installedVersion);
}

}  // namespace

ApplyOutcome applyDiff(const std::string& installedPath, const std::string& diffPath,
                       const std::string& outputPath) {
  ApplyOutcome out;
  // Refused before anything is read or built: nothing is written over a device or a FIFO.
  if (!acceptableOutputPath(outputPath, &out.error)) {
    out.result = UPDATE_ERR_WRITE_FONT;
    return out;
  }
  platform::FileSystem& fs = platform::systemFileSystem();
  std::string reason;
  auto installed = readInputFile(fs, installedPath, &reason);
  if (!installed) {
    out.result = UPDATE_ERR_READ_FONT;
    out.error = installedPath + ": " + reason;
    return out;
  }
  if (installed->empty()) {
    out.result = UPDATE_ERR_READ_FONT;
    out.error = installedPath + ": " + cffSignatureProblem(*installed);
    return out;
  }
  const std::string signatureProblem = cffSignatureProblem(*installed);
  // An unreadable diff is the engine's to report, after the installed font was loaded and
  // its serial taken, so the result is the one the application would give.
  auto diff = readInputFile(fs, diffPath, &reason);
  if (diff && diff->empty()) reason = "the file is empty";
  const bool diffRead = diff && !diff->empty();
  const std::string diffError = diffRead ? std::string() : reason;
  if (!diffRead) diff.emplace();
  if (diffRead && signatureProblem.empty() && !identified(*installed, *diff)) {
    out.warnings.push_back(installedPath + ": its full name or version differs from what " + diffPath +
                           " revises; the application would not revise this copy");
  }
  // The manifest beside the diff, as the application finds it; one that cannot be read is
  // refused as the application refuses it.
  const std::string sumsPath = manifest::manifestPathFor(diffPath);
  std::optional<std::vector<uint8_t>> sums = fs.readFile(sumsPath);
  if (!sums && fs.lastError() != ENOENT) {
    out.result = UPDATE_ERR_READ_DIFF;
    readInputFile(fs, sumsPath, &reason);
    out.error = sumsPath + ": " + reason;
    return out;
  }
  EngineBuildResult built = buildWithEngine(std::move(*installed), std::move(*diff),
                                            platform::lastPathComponent(installedPath),
                                            platform::lastPathComponent(diffPath), true,
                                            sums ? &*sums : nullptr);
  out.result = built.result;
  if (built.result != UPDATE_SUCCESS) {
    if (built.refusal) {
      // A table that is not the manifest's old version names the installed font; the
      // manifest's own faults name it; the others the diff.
      const diff::Rule rule = built.refusal->rule;
      const std::string& file = rule == diff::Rule::ManifestOldVersion ? installedPath
                                : rule == diff::Rule::ManifestReadable ? sumsPath
                                                                       : diffPath;
      out.error = file + ": " + diff::describe(*built.refusal);
    } else if (!built.loaded) {
      out.error = installedPath + ": " +
                  (signatureProblem.empty() ? "the engine cannot read it as an OpenType font with CFF outlines and known tables"
                                            : signatureProblem);
    } else if (!built.serialFound) {
      out.error = installedPath + ": lacks the Macintosh or the Windows serial record (name ID 13)";
    } else if (!diffRead) {
      out.error = diffPath + ": " + diffError;
    } else if (built.result == UPDATE_ERR_READ_DIFF) {
      out.error = diffPath + ": the application's loader refuses it (its header, tag table, a change block, a "
                             "record or insert data runs past the end of the file)";
    } else {
      out.error = installedPath + ": the engine could not build the revised font with " + diffPath +
                  " (the diff does not fit this font)";
    }
    return out;
  }
  std::string error;
  if (!writeFileAtomically(outputPath, built.font, &error)) {
    out.result = UPDATE_ERR_WRITE_FONT;
    out.error = error;
    return out;
  }
  // As the application does after its replacement: what landed on disk is the built font.
  const std::optional<platform::FileHandle> written = fs.openRegularFile(outputPath);
  if (!written || !platform::holdsExactly(fs, *written, built.font)) {
    out.result = UPDATE_ERR_WRITE_FONT;
    out.error = outputPath + ": the written file does not read back as the built font";
  }
  return out;
}

}  // namespace tools
