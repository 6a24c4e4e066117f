#include "tools/DiffApply.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "diff/MakeSabunData.h"
#include "manifest/Manifest.h"
#include "opentype/Identification.h"
#include "opentype/RevisionBuild.h"
#include "platform/FileSystem.h"
#include "platform/FontInfo.h"
#include "sfnt/Directory.h"
#include "tools/InputFile.h"
#include "tools/OutputFile.h"

namespace tools {

namespace {

// True when the scan of the application would take `installed` for a copy of the font that
// the diff revises (same full name and version).
bool identified(std::span<const uint8_t> installed, const MakeSabunData& diff) {
  const _UPDATE_HEADER header = diff.getUpdateHeader();
  if (std::memcmp(header.font_header, kUpdateMagic, 4) != 0) return false;
  FontInfo source;
  source.setString(FontInfo::kFontName, std::string(header.font_name, strnlen(header.font_name, sizeof header.font_name)));
  source.setNumber(FontInfo::kVersion, header.font_version);
  uint64_t installedVersion = 0;
  return identification::identifyFont(installed, source, &installedVersion);
}

// True when the installed font's directory holds `tag` more than once: a refusal of that tag
// as twice is then the installed font's, which the checker tells before any of the diff's.
bool installedHasTwice(std::span<const uint8_t> installed, const sfnt::Tag& tag) {
  sfnt::Directory d;
  if (!sfnt::readDirectory(installed, &d)) return false;
  return std::count_if(d.tables.begin(), d.tables.end(), [&](const sfnt::TableRecord& r) { return r.tag == tag; }) > 1;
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
  const std::string sumsPath = manifest::manifestPathFor(diffPath);
  std::string reason;
  // The diff and its manifest first (a few hundred kilobytes), so that with a manifest the
  // checks and the build can follow the installed font's read; their failures are still told
  // in the order the application meets them, after the installed font's.
  auto diff = readInputFile(fs, diffPath, &reason);
  if (diff && diff->empty()) reason = "the file is empty";
  const bool diffRead = diff && !diff->empty();
  const std::string diffError = diffRead ? std::string() : reason;
  MakeSabunData loaded;
  const bool diffLoaded = diffRead && loaded.loadSabunBytes(std::move(*diff));
  diff.reset();
  // The manifest beside the diff, as the application finds it; one that cannot be read is
  // refused as the application refuses it.
  std::optional<std::vector<uint8_t>> sums = fs.readFile(sumsPath);
  std::string sumsError;
  if (!sums && fs.lastError() != ENOENT) sumsError = sumsPath + ": " + readFailure(fs.lastError());
  manifest::ManifestFile sumsFile = sums ? manifest::manifestFileOf(*sums) : manifest::ManifestFile{};
  // One that is there but cannot be read is refused where the application reads it: after
  // the installed font and the diff.
  if (!sumsError.empty()) sumsFile = {manifest::ManifestFile::Refused, {}, sumsError};

  // With a manifest, the checks and the build follow the installed font's read, on threads
  // started before it while the process is quiet; without one the build has nothing slow to
  // overlap and comes after the read.
  const bool follow = diffLoaded && sumsFile.state == manifest::ManifestFile::Loaded;
  // Declared before the build beside its read, so that the bytes outlive it on every return.
  std::optional<platform::ByteBuffer> installed;
  std::optional<revision::BuildThreads> threads;
  std::optional<revision::BuildBesideRead> beside;
  if (follow) {
    threads.emplace();
    beside.emplace(*threads, &loaded, sumsFile);
  }
  installed =
      follow ? readInputFontFollowed(fs, installedPath, *beside, &reason) : readInputFont(fs, installedPath, &reason);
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
  if (diffLoaded && signatureProblem.empty() && !identified(*installed, loaded)) {
    out.warnings.push_back(installedPath + ": its full name or version differs from what " + diffPath +
                           " revises; the application would not revise this copy");
  }
  // The installed bytes are handed back as the build takes them (the font and its revised
  // image are never both held whole), and the rest once it is built.
  const revision::Outcome built = revision::buildRevisedFont(*installed, diffLoaded ? &loaded : nullptr, true,
                                                             sumsFile, revision::InstalledBytes::Released,
                                                             follow ? &*beside : nullptr);
  // The refusal is before any installed byte is handed back: the directory still reads.
  const bool installedTwice = built.refusal && built.refusal->rule == diff::Rule::TagOnce && built.refusal->tag &&
                              installedHasTwice(*installed, *built.refusal->tag);
  installed.reset();
  out.result = built.result;
  if (built.result != UPDATE_SUCCESS) {
    if (built.refusal) {
      // A table that is not the manifest's old version, or one the installed font holds twice,
      // names the installed font; the manifest's own faults name it; the others the diff.
      const diff::Rule rule = built.refusal->rule;
      const std::string& file = rule == diff::Rule::ManifestOldVersion || installedTwice ? installedPath
                                : rule == diff::Rule::ManifestReadable ? sumsPath
                                                                       : diffPath;
      out.error = rule == diff::Rule::ManifestReadable && !sumsError.empty()
                      ? sumsError
                      : file + ": " + diff::describe(*built.refusal);
    } else if (!built.loaded) {
      out.error = installedPath + ": " +
                  (signatureProblem.empty() ? "the engine cannot read it as an OpenType font with CFF outlines and known tables"
                                            : signatureProblem);
    } else if (!built.serialFound) {
      out.error = installedPath + ": " + built.serialProblem;
    } else if (!diffRead) {
      out.error = diffPath + ": " + diffError;
    } else if (built.result == UPDATE_ERR_READ_DIFF) {
      out.error = diffPath + ": the application's loader refuses it (its header, tag table, a change block, a "
                             "record or insert data runs past the end of the file)";
    } else if (built.result == UPDATE_ERR_WRITE_FONT) {
      // The build answers memory running out, in it or in its checks, with this alone.
      out.error = installedPath + ": not enough memory to build the revised font";
    } else {
      out.error = installedPath + ": the engine could not build the revised font with " + diffPath +
                  " (the revised name or head table cannot take the serial or the checksums)";
    }
    return out;
  }
  std::string error;
  // As the application does after its replacement, what landed on disk must be the built
  // font: checked before the file takes OUT's name, so that a file that does not read back
  // never stands at OUT (and whatever stood there stays).
  std::optional<StagedFile> staged = StagedFile::stage(outputPath, built.image, &error);
  if (staged && !staged->holds(built.image)) {
    out.result = UPDATE_ERR_WRITE_FONT;
    out.error = outputPath + ": the written file does not read back as the built font";
    return out;
  }
  if (!staged || !staged->commit(&error)) {
    out.result = UPDATE_ERR_WRITE_FONT;
    out.error = error;
  }
  return out;
}

}  // namespace tools
