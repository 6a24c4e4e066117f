// The designed steps of one font's build around the pure build (opentype/RevisionBuild.h):
// loading the installed font into its tables (steps 10-30), then loading the diff and its
// manifest, asking the diff checker, assembling the revised image, carrying the serial
// over, setting the checksums and writing the image (steps 40-90).
#include <algorithm>
#include <cstring>
#include <new>

#include "diff/DiffCheck.h"
#include "diff/MakeSabunData.h"
#include "manifest/ManifestCheck.h"
#include "opentype/CommonTool.h"
#include "opentype/OpenTypeManager.h"
#include "opentype/UpdateProgress.h"
#include "platform/Path.h"
#include "platform/TextFormat.h"
#include "sfnt/Checksum.h"
#include "sfnt/Tables.h"
#include "update/FontReplacement.h"

namespace {

using platform::formatWithString;
using platform::lastPathComponent;

// Releases the revised image on every return of the build but its success, after which the
// image is kept for the verification of what landed on disk.
struct ImageRelease {
  platform::ByteBuffer& image;
  uint32_t& length;
  bool keep = false;
  ~ImageRelease() {
    if (keep) return;
    image.clear();
    image.shrink_to_fit();
    length = 0;
  }
};

// The header names the font and version that the source was made from.
bool diffIsFor(const _UPDATE_HEADER& header, const FontInfo& source) {
  const std::string name(header.font_name, ::strnlen(header.font_name, sizeof header.font_name));
  return source.getString(FontInfo::kFontName) == name && source.getNumber(FontInfo::kVersion) == header.font_version;
}

}  // namespace

UpdateResult OpenTypeManager::loadOpenTypeDiff(const std::string& installedPath, UpdateProgressFunc progress,
                                               void* context, int32_t total, int32_t index) {
  // Through its folder, no link followed anywhere, and only when it is a regular file.
  const auto read = [&]() -> std::optional<platform::ByteBuffer> {
    std::optional<HeldFont> held = FontReplacement::hold(m_fs, installedPath);
    return held ? m_fs.readWholeBuffer(held->file) : std::nullopt;
  };
  return loadFont(installedPath, read, progress, context, total, index);
}

UpdateResult OpenTypeManager::loadFont(const std::string& installedPath,
                                       const std::function<std::optional<platform::ByteBuffer>()>& read,
                                       UpdateProgressFunc progress, void* context, int32_t total, int32_t index) {
  const std::string fileName = lastPathComponent(installedPath);
  if (update_progress::report(progress, context, total, index, 10, installedPath,
                              formatWithString(update_progress::kOpening, fileName)))
    return UPDATE_ABORTED;

  m_TagArray.clear();
  m_directory = {};
  m_pReadData.clear();
  m_fileLength = 0;
  UpdateResult pending = UPDATE_ERR_READ_FONT;
  if (auto bytes = read(); bytes && !bytes->empty() && bytes->size() <= static_cast<size_t>(INT32_MAX)) {
    // The file's own buffer is kept: every read is bounds-checked, so no terminating zero
    // byte (and no second copy of the font) is needed.
    m_fileLength = static_cast<int32_t>(bytes->size());
    m_pReadData = std::move(*bytes);
    pending = UPDATE_SUCCESS;
  }

  if (update_progress::report(progress, context, total, index, 20, installedPath,
                              formatWithString(update_progress::kReading, fileName)))
    return UPDATE_ABORTED;

  if (pending == UPDATE_SUCCESS) {
    if (!checkOpenTypeHeader(m_pReadData.data(), m_fileLength, &m_sfntHead)) return UPDATE_ERR_READ_FONT;
    // Every table inside the file and of a known tag, before anyone reads one.
    if (!revision::readInstalledFont(m_pReadData, &m_directory)) return UPDATE_ERR_READ_FONT;
    m_TagArray.reserve(m_directory.tables.size());
    for (size_t i = 0; i < m_directory.tables.size(); ++i) {
      auto tag = std::make_unique<TagObj>();
      const auto record =
          std::span<const uint8_t>(m_pReadData).subspan(kSfntHeaderSize + i * kTableRecordSize, kTableRecordSize);
      if (!tag->CreateTagObject(2, record, m_pReadData)) return UPDATE_ERR_READ_FONT;
      m_TagArray.push_back(std::move(tag));
    }
  }

  if (update_progress::report(progress, context, total, index, 30, installedPath, update_progress::kTagsRead))
    return UPDATE_ABORTED;
  return pending;
}

TagObj* OpenTypeManager::getTagObjectName(const char* tag) {
  if (tag == nullptr) return nullptr;
  for (auto& obj : m_TagArray)
    if (std::strcmp(obj->tagName(), tag) == 0) return obj.get();
  return nullptr;
}

TagObj* OpenTypeManager::getTagObjectIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_TagArray.size()) return nullptr;
  return m_TagArray[static_cast<size_t>(index)].get();
}

UpdateResult OpenTypeManager::creatFontFileDiff(const std::string& installedPath, const std::string& diffPath,
                                                const std::string& outputPath, UpdateProgressFunc progress,
                                                void* context, int32_t total, int32_t index) {
  ImageRelease release{m_pWriteData, m_WriteLength};
  const std::string diffName = lastPathComponent(diffPath);
  if (update_progress::report(progress, context, total, index, 40, installedPath,
                              formatWithString(update_progress::kOpening, diffName)))
    return UPDATE_ABORTED;

  m_pSabunObject = std::make_unique<MakeSabunData>(m_fs);
  m_refusal.reset();
  if (!m_pSabunObject->loadSabunData(diffPath)) return UPDATE_ERR_READ_DIFF;
  // The file at the diff's path may have been replaced since the inventory read its header
  // (the program upgraded under the run, a resources folder rebuilt): a diff for another
  // weight or version is not applied to a font identified for the one read then.
  if (m_identifiedFor != nullptr && !diffIsFor(m_pSabunObject->getUpdateHeader(), *m_identifiedFor))
    return UPDATE_ERR_READ_DIFF;
  // The revised image is allocated from font_length: it must be what the tag table describes.
  m_refusal = diff::fontLengthRefusal(*m_pSabunObject);
  if (m_refusal) return UPDATE_ERR_READ_DIFF;
  m_manifest = manifest::loadManifestFor(m_fs, diffPath);
  if (m_manifest.state == manifest::ManifestFile::Refused) {
    m_refusal = diff::Refusal{diff::Rule::ManifestReadable, std::nullopt, std::nullopt, m_manifest.reason};
    return UPDATE_ERR_READ_DIFF;
  }

  if (update_progress::report(progress, context, total, index, 55, installedPath,
                              formatWithString(update_progress::kReading, diffName)))
    return UPDATE_ABORTED;

  // The installed font must have been loaded, and the diff must fit it, before any byte
  // of the revised image is made.
  if (m_pReadData.empty() || m_TagArray.size() != m_sfntHead.numTables ||
      m_directory.tables.size() != m_sfntHead.numTables)
    return UPDATE_ERR_READ_FONT;
  const manifest::Manifest* sums = usedManifest() ? &m_manifest.manifest : nullptr;
  // The installed bytes are handed back as the build takes them, so that the font and its
  // revised image are not both held whole; the loaded font is gone with them.
  revision::CheckedImage checked =
      revision::assembleChecked(m_directory, *m_pSabunObject, sums, revision::InstalledBytes::Released);
  m_TagArray.clear();
  m_directory = {};
  m_pReadData.clear();
  m_pReadData.shrink_to_fit();
  m_fileLength = 0;
  m_refusal = checked.refusal;
  if (checked.result != UPDATE_SUCCESS) return checked.result;
  m_pWriteData = std::move(checked.image);
  m_WriteLength = static_cast<uint32_t>(m_pWriteData.size());

  if (UpdateResult r = changeSerialNumber(installedPath, m_sfntHead, progress, context, total, index);
      r != UPDATE_SUCCESS)
    return r;
  if (UpdateResult r = setCheckSumAdjustment(installedPath, m_sfntHead, progress, context, total, index);
      r != UPDATE_SUCCESS)
    return r;
  m_refusal = revision::newSideRefusal(checked, sums, *m_pSabunObject, m_pWriteData);
  if (m_refusal) return UPDATE_ERR_WRITE_FONT;

  if (update_progress::report(progress, context, total, index, 90, installedPath,
                              formatWithString(update_progress::kWriting, diffName)))
    return UPDATE_ABORTED;
  // The output is the update's temporary file, created empty and exclusively beforehand in
  // the private temporary folder (or new here): never a file with contents, nor a link.
  if (!m_fs.writeFile(outputPath, m_pWriteData, platform::WriteMode::CreateOrFillEmpty)) return UPDATE_ERR_WRITE_FONT;
  m_VerifyCheckSum = sfnt::sumWholeWordsOfAdjusted(m_pWriteData);
  release.keep = true;
  return UPDATE_SUCCESS;
}
