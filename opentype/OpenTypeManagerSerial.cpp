// Serial carry-over (name ID 13), checksum adjustment and verification of the written file:
// the designed steps (65, 75) around the pure stages of opentype/RevisionBuild.h.
#include <algorithm>

#include "opentype/CommonTool.h"
#include "opentype/OpenTypeManager.h"
#include "opentype/UpdateProgress.h"
#include "platform/Path.h"
#include "platform/TextFormat.h"
#include "platform/FileContents.h"
#include "sfnt/Checksum.h"
#include "update/FontReplacement.h"

namespace {

using platform::formatWithString;
using platform::lastPathComponent;

}  // namespace

// Reads the installed font through m_directory, so it has to run after loadFont and before
// creatFontFileDiff, which clears the directory once the revised image is assembled.
bool OpenTypeManager::getSerialNumber(SerialField& macintosh, SerialField& windows) {
  return revision::takeSerials(m_directory, &macintosh, &windows);
}

bool OpenTypeManager::takeSerialNumber() {
  // Cleared first so that a serial taken from an earlier font cannot be carried into this one.
  m_SerialNumber.fill(0);
  m_SerialNumberUni.fill(0);
  return getSerialNumber(m_SerialNumber, m_SerialNumberUni);
}

// Puts the fields that takeSerialNumber filled into the built image, in place. By now the
// installed font has been released, so the serial can no longer be read from it here.
UpdateResult OpenTypeManager::changeSerialNumber(const std::string& installedPath, _sfntHeader header,
                                                 UpdateProgressFunc progress, void* context, int32_t total,
                                                 int32_t index) {
  if (header.numTables == 0 || m_pWriteData.empty()) return UPDATE_ERR_READ_FONT;
  const std::span<uint8_t> image(m_pWriteData.data(), m_WriteLength);
  // Checked before the report, so an image without a name table fails with no step 65 announced.
  if (!revision::hasNameTable(image)) return UPDATE_ERR_READ_FONT;

  if (update_progress::report(progress, context, total, index, 65, installedPath,
                              formatWithString(update_progress::kWritingSerial, lastPathComponent(installedPath))))
    return UPDATE_ABORTED;
  if (!revision::writeSerials(image, m_SerialNumber, m_SerialNumberUni)) return UPDATE_ERR_READ_FONT;
  return UPDATE_SUCCESS;
}

// Has to follow changeSerialNumber: the serial bytes count towards the checksums, and writing them
// afterwards would leave the sums stale.
UpdateResult OpenTypeManager::setCheckSumAdjustment(const std::string& installedPath, _sfntHeader /*header*/,
                                                    UpdateProgressFunc progress, void* context, int32_t total,
                                                    int32_t index) {
  if (m_pWriteData.empty()) return UPDATE_ERR_READ_FONT;
  const std::span<uint8_t> image(m_pWriteData.data(), m_WriteLength);
  // Looked up now but acted on only after the report: step 75 is announced even when head is
  // missing, and an abort takes precedence over that error.
  const bool found = revision::hasHeadTable(image);

  if (update_progress::report(progress, context, total, index, 75, installedPath,
                              formatWithString(update_progress::kChecksum, lastPathComponent(installedPath))))
    return UPDATE_ABORTED;
  if (!found || !sfnt::setCheckSumAdjustmentFromRecords(image)) return UPDATE_ERR_READ_FONT;
  return UPDATE_SUCCESS;
}

bool OpenTypeManager::compareFontData(const std::string& path, uint32_t expectedSum) {
  // A word sum cannot tell fonts apart (after its checksum adjustment every font sums to
  // 0xB1B0AFBA, the old one included): the bytes on disk are compared with those built.
  if (m_pWriteData.empty() || sfnt::sumWholeWordsOfAdjusted(std::span(m_pWriteData.data(), m_WriteLength)) != expectedSum)
    return false;
  // The file is opened only once the image in memory has matched the expected sum.
  std::optional<HeldFont> held = FontReplacement::hold(m_fs, path);
  return held && holdsBuiltImage(held->file);
}

// Serves both compareFontData and the check that updateOpenTypeDiff hands to the replacement. The
// image outlives creatFontFileDiff only when that succeeds; after a failed build it is empty and
// the answer is false.
bool OpenTypeManager::holdsBuiltImage(const platform::FileHandle& file) {
  if (m_pWriteData.empty() || m_WriteLength == 0) return false;
  return platform::holdsExactly(m_fs, file, std::span<const uint8_t>(m_pWriteData.data(), m_WriteLength));
}
