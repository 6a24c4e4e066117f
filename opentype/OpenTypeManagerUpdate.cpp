// Revising one installed font in place: load, serial, update source, build into a temporary
// file, replace (FontReplacement), verify, clean up.
#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

#include "update/FontReplacement.h"
#include "opentype/OpenTypeManager.h"
#include "opentype/UpdateProgress.h"
#include "platform/Path.h"
#include "platform/TextFormat.h"
#include "platform/ByteReader.h"

namespace {

constexpr int32_t kStepReplace = 100;

using platform::formatWithString;
using platform::lastPathComponent;

// Runs one step of the update thread; memory running out in it is that step's failure, never
// the end of the process.
template <class Step>
UpdateResult answeringNoMemory(UpdateResult onNoMemory, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return onNoMemory;
  } catch (const std::length_error&) {
    return onNoMemory;
  }
}

// Is the loaded font still a copy of the source's font (the installed file may have been
// replaced or revised since the scan)? The identification's own checks, on the loaded bytes.
bool loadedFontMatches(OpenTypeManager& manager, std::span<const uint8_t> file, const FontInfo& source) {
  if (file.empty() || file.size() > static_cast<size_t>(INT32_MAX)) return false;
  _sfntHeader header{};
  if (!manager.checkOpenTypeHeader(file.data(), static_cast<int32_t>(file.size()), &header)) return false;
  if (header.numTables == 0) return false;
  std::span<const uint8_t> directory;
  if (!platform::ByteReader(file).sub(kSfntHeaderSize, uint64_t{header.numTables} * kTableRecordSize, &directory))
    return false;
  uint64_t version = 0;
  bool versionMatches = false;
  bool nameMatches = false;
  for (size_t i = 0; i < header.numTables; ++i) {
    auto record = directory.subspan(i * kTableRecordSize, kTableRecordSize);
    versionMatches = versionMatches || manager.checkHeadTbleVersion(record, file, source, &version);
    nameMatches = nameMatches || manager.checknameTblFontName(record, file, source);
  }
  return versionMatches && nameMatches;
}

}  // namespace

UpdateResult OpenTypeManager::updateOpenTypeDiff(const FontInfo& target, UpdateProgressFunc progress,
                                                 void* context, int32_t total, int32_t index) {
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
  const auto read = [&]() -> std::optional<std::vector<uint8_t>> {
    held = FontReplacement::hold(m_fs, filePath);
    return held ? m_fs.readWhole(held->file) : std::nullopt;
  };
  UpdateResult result = answeringNoMemory(
      UPDATE_ERR_READ_FONT, [&] { return loadFont(fullPath, read, progress, context, total, index); });
  FontReplacement replacement(m_fs, m_system);
  // What a killed run left beside this font goes, whether or not it is revised now.
  if (held) replacement.removeStaleSiblings(*held);
  if (result != UPDATE_SUCCESS) return result;

  if (!takeSerialNumber()) return UPDATE_ERR_READ_FONT;

  const FontInfo* source = (m_sources != nullptr) ? m_sources->getUpdateFontPath(fullPath, version) : nullptr;
  if (source == nullptr) return UPDATE_ERR_READ_FONT;
  const size_t loadedLength = std::min(m_pReadData.size(), static_cast<size_t>(std::max(m_fileLength, 0)));
  if (!loadedFontMatches(*this, std::span<const uint8_t>(m_pReadData.data(), loadedLength), *source))
    return UPDATE_ERR_READ_FONT;

  const std::optional<std::string> tempPath = replacement.makeTemporaryPath();
  const std::string diffPath = source->getString(FontInfo::kFullPath).value_or("");
  if (diffPath.empty()) return replacement.removeTemporaryFile(tempPath.value_or(""), UPDATE_ERR_READ_FONT);
  // No temporary path: the revised font cannot be written.
  if (!tempPath) return UPDATE_ERR_WRITE_FONT;

  result = answeringNoMemory(UPDATE_ERR_WRITE_FONT, [&] {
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
  return replacement.removeTemporaryFile(*tempPath, result);
}
