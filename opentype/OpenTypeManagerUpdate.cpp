// Revising one installed font in place: load, serial, update source, build into a temporary
// file, replace (FontReplacement), verify, clean up.
#include "update/FontReplacement.h"
#include "opentype/Identification.h"
#include "opentype/OpenTypeManager.h"
#include "opentype/UpdateProgress.h"
#include "platform/NoMemory.h"
#include "sfnt/Checksum.h"
#include "platform/Path.h"
#include "platform/TextFormat.h"

namespace {

constexpr int32_t kStepReplace = 100;

using platform::formatWithString;
using platform::lastPathComponent;
using platform::answeringNoMemory;

}  // namespace

UpdateResult OpenTypeManager::updateOpenTypeDiff(const FontInfo& target, UpdateProgressFunc progress,
                                                 void* context, int32_t total, int32_t index) {
  // Where a step does not answer it itself (the load, the build), memory running out fails
  // the font as the revised file not written; the replacement puts the old font back itself.
  return answeringNoMemory(UPDATE_ERR_WRITE_FONT,
                           [&] { return updateInPlace(target, progress, context, total, index); });
}

UpdateResult OpenTypeManager::updateInPlace(const FontInfo& target, UpdateProgressFunc progress, void* context,
                                            int32_t total, int32_t index) {
  // "fullpath" names the font to the user and to the lookup; "realpath", when the scan
  // resolved links on the way, is the file read and replaced (a link is never replaced).
  const std::string fullPath = target.getString(FontInfo::kFullPath).value_or("");
  std::string filePath = target.getString(FontInfo::kRealPath).value_or("");
  if (filePath.empty()) filePath = fullPath;
  const uint32_t version = target.getNumber(FontInfo::kVersion).value_or(0);
  if (fullPath.empty() || total < 1 || index < 0) return UPDATE_ERR_READ_FONT;

  // From here on the font is held: its folder, opened without following any link, and the
  // file read through it; the replacement works on nothing else.
  std::optional<HeldFont> held;
  const std::optional<std::string> scannedFolder = target.getString(FontInfo::kFolderId);
  const auto read = [&]() -> std::optional<platform::ByteBuffer> {
    held = FontReplacement::hold(m_fs, filePath);
    // The folder at the path must be the one the scan found the font in: not one renamed
    // into its place since, nor a file system mounted over it (which its user answers).
    if (held && scannedFolder &&
        *scannedFolder != FontInfo::folderId(held->folder.attributes().device, held->folder.attributes().inode))
      held.reset();
    return held ? m_fs.readWholeBuffer(held->file) : std::nullopt;
  };
  UpdateResult result = answeringNoMemory(
      UPDATE_ERR_READ_FONT, [&] { return loadFont(fullPath, read, progress, context, total, index); });
  FontReplacement replacement(m_fs, m_system);
  // What a killed run left beside this font goes, whether or not it is revised now, once
  // the font read at the name is whole.
  if (held)
    replacement.removeStaleSiblings(*held, [&] { return result == UPDATE_SUCCESS && sfnt::isWholeFont(m_pReadData); });
  if (result != UPDATE_SUCCESS) return result;

  if (!takeSerialNumber()) return UPDATE_ERR_READ_FONT;

  const FontInfo* source = (m_sources != nullptr) ? m_sources->getUpdateFontPath(fullPath, version) : nullptr;
  if (source == nullptr) return UPDATE_ERR_READ_FONT;
  // Is the loaded font still a copy of the source's font (the installed file may have been
  // replaced or revised since the scan)? The scan's own check, on the bytes loaded.
  uint64_t loadedVersion = 0;
  if (!identification::identifyFont(m_pReadData, *source, &loadedVersion)) return UPDATE_ERR_READ_FONT;

  const std::optional<std::string> tempPath = replacement.makeTemporaryPath();
  const std::string diffPath = source->getString(FontInfo::kFullPath).value_or("");
  if (diffPath.empty()) return replacement.removeTemporaryFile(tempPath.value_or(""), UPDATE_ERR_READ_FONT);
  // No temporary path: the revised font cannot be written.
  if (!tempPath) return UPDATE_ERR_WRITE_FONT;

  result = answeringNoMemory(UPDATE_ERR_WRITE_FONT, [&] {
    struct Identified {
      const FontInfo*& slot;
      ~Identified() { slot = nullptr; }
    } identified{m_identifiedFor = source};
    return creatFontFileDiff(fullPath, diffPath, *tempPath, progress, context, total, index);
  });
  if (result == UPDATE_SUCCESS &&
      update_progress::report(progress, context, total, index, kStepReplace, fullPath,
                              formatWithString(update_progress::kCopying, lastPathComponent(diffPath))))
    result = UPDATE_ABORTED;
  if (result == UPDATE_SUCCESS) {
    result = replacement.replace(*held, *tempPath,
                                 [this](const platform::FileHandle& landed) { return holdsBuiltImage(landed); });
  }
  // Memory running out in the clean-up leaves the temporary file: so answered, the font's
  // own answer kept where it is a failure.
  return answeringNoMemory(result == UPDATE_SUCCESS ? UPDATE_ERR_DELETE_TEMP : result,
                           [&] { return replacement.removeTemporaryFile(*tempPath, result); });
}
