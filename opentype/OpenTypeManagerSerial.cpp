// Serial carry-over (name ID 13), checksum adjustment and verification of the written file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "opentype/CommonTool.h"
#include "update/FontReplacement.h"
#include "opentype/NameRecords.h"
#include "opentype/OpenTypeManager.h"
#include "opentype/UpdateProgress.h"
#include "platform/Path.h"
#include "platform/TextFormat.h"
#include "platform/ByteReader.h"
#include "platform/FileContents.h"

namespace {

using platform::formatWithString;
using platform::lastPathComponent;

using namespace name_records;

// head table: checkSumAdjustment at offset 8; the first 12 bytes must be there to patch it.
constexpr size_t kHeadCheckSumAdjustmentOffset = 8;
constexpr size_t kHeadMinimumLength = 12;
constexpr uint32_t kCheckSumMagic = 0xB1B0AFBA;

// The name table's header and its record array, all inside `table`.
struct NameTable {
  uint16_t count = 0;
  uint16_t stringOffset = 0;
  std::span<const uint8_t> table;

  bool parse(std::span<const uint8_t> bytes) {
    table = bytes;
    platform::ByteReader r(bytes);
    uint16_t format = 0;
    if (!r.readU16(&format) || !r.readU16(&count) || !r.readU16(&stringOffset)) return false;
    return uint64_t{count} * kRecordSize <= r.remaining();
  }
  // Record k (below count, so inside the table once parse answered true).
  NameRecord record(size_t k) const {
    NameRecord n;
    readRecord(table, 0, k, &n);
    return n;
  }
  // Offset in the table of the record's string, when the string lies inside the table.
  bool stringAt(const NameRecord& n, uint64_t* at) const {
    const uint64_t start = uint64_t{stringOffset} + n.offset;
    if (!platform::rangeFits(start, n.length, table.size())) return false;
    *at = start;
    return true;
  }
};

// Finds the first record of the revised directory with this tag; false when the directory
// does not lie in the image or there is none. `index`, `offset` and `length` describe it.
bool findRevisedRecord(std::span<const uint8_t> image, uint16_t numTables, const char* tag, size_t* index,
                       uint32_t* offset, uint32_t* length) {
  platform::ByteReader r(image);
  if (!r.seek(kSfntHeaderSize)) return false;
  if (uint64_t{numTables} * kTableRecordSize > r.remaining()) return false;
  for (size_t i = 0; i < numTables; ++i) {
    char recordTag[4] = {};
    uint32_t checksum = 0;
    r.readBytes(recordTag, 4);
    r.readU32(&checksum);
    r.readU32(offset);
    r.readU32(length);
    if (std::memcmp(recordTag, tag, 4) == 0) {
      *index = i;
      return true;
    }
  }
  return false;
}

uint64_t recordChecksumOffset(size_t index) {
  return kSfntHeaderSize + uint64_t{index} * kTableRecordSize + kTableRecordChecksumOffset;
}

// The checksum of a table of the image, its padding counted as zero bytes even where the
// image ends first.
uint32_t paddedChecksum(std::span<const uint8_t> image, uint32_t offset, uint32_t length) {
  const uint64_t padded = (uint64_t{length} + 3) & ~uint64_t{3};
  const uint64_t available = std::min<uint64_t>(padded, image.size() - offset);
  return CommonTool::calcTableCheckSum(image.subspan(offset, static_cast<size_t>(available)));
}

}  // namespace

bool OpenTypeManager::getSerialNumber(SerialField& macintosh, SerialField& windows) {
  TagObj* name = nullptr;
  for (auto& obj : m_TagArray) {
    if (std::memcmp(obj->getTableList().tag, "name", 4) == 0) {
      name = obj.get();
      break;
    }
  }
  if (name == nullptr) return false;
  NameTable table;
  if (!table.parse(name->installedData()) || table.count == 0) return false;

  bool macTaken = false, winTaken = false;
  for (size_t k = 0; k < table.count; ++k) {
    const NameRecord n = table.record(k);
    if (n.nameId != kNameIdSerial) continue;
    const bool isMac = !macTaken && n.is(kPlatformMacintosh, kEncodingRoman, kLanguageEnglish, kNameIdSerial);
    const bool isWin = !winTaken && n.is(kPlatformWindows, kEncodingUnicodeBmp, kLanguageEnglishUs, kNameIdSerial);
    if (!isMac && !isWin) continue;
    // A serial that does not fit its field, or lies outside the table, is refused.
    uint64_t at = 0;
    if (n.length > kSerialFieldSize || !table.stringAt(n, &at)) return false;
    SerialField& field = isMac ? macintosh : windows;
    field.fill(0);
    std::memcpy(field.data(), table.table.data() + at, n.length);
    (isMac ? macTaken : winTaken) = true;
  }
  return macTaken && winTaken;
}

bool OpenTypeManager::takeSerialNumber() {
  m_SerialNumber.fill(0);
  m_SerialNumberUni.fill(0);
  return getSerialNumber(m_SerialNumber, m_SerialNumberUni);
}

UpdateResult OpenTypeManager::changeSerialNumber(const std::string& installedPath, _sfntHeader header,
                                                 UpdateProgressFunc progress, void* context, int32_t total,
                                                 int32_t index) {
  if (header.numTables == 0 || m_pWriteData.empty()) return UPDATE_ERR_READ_FONT;
  const std::span<uint8_t> image(m_pWriteData.data(), m_WriteLength);
  size_t record = 0;
  uint32_t offset = 0, length = 0;
  if (!findRevisedRecord(image, header.numTables, "name", &record, &offset, &length)) return UPDATE_ERR_READ_FONT;

  if (update_progress::report(progress, context, total, index, 65, installedPath,
                              formatWithString(update_progress::kWritingSerial, lastPathComponent(installedPath))))
    return UPDATE_ABORTED;

  // Every record to rewrite is tested, and taken, before the first byte changes: a string
  // laid over the header or the records would rewrite the records still to be read (and
  // leave a broken table), so it is refused like one outside the table.
  NameTable table;
  if (!platform::rangeFits(offset, length, image.size()) || !table.parse(image.subspan(offset, length)))
    return UPDATE_ERR_READ_FONT;
  const uint64_t recordsEnd = kHeaderSize + uint64_t{table.count} * kRecordSize;
  struct SerialString {
    uint64_t at;
    uint16_t length;
    const SerialField* serial;
  };
  std::vector<SerialString> strings;
  std::vector<StringRange> ranges;
  for (size_t k = 0; k < table.count; ++k) {
    const NameRecord n = table.record(k);
    uint64_t at = 0;
    if (n.nameId != kNameIdSerial) {
      if (table.stringAt(n, &at)) ranges.push_back({at, n.length, false});
      continue;
    }
    if (n.length > kSerialFieldSize || !table.stringAt(n, &at) || (n.length != 0 && at < recordsEnd))
      return UPDATE_ERR_READ_FONT;
    strings.push_back({at, n.length, n.platformId == kPlatformMacintosh ? &m_SerialNumber : &m_SerialNumberUni});
    ranges.push_back({at, n.length, true});
  }
  // Nor may a serial string share bytes with another record's string.
  if (serialSharesStorage(std::move(ranges))) return UPDATE_ERR_READ_FONT;
  for (const SerialString& s : strings) std::memcpy(image.data() + offset + s.at, s.serial->data(), s.length);
  platform::ByteWriter(image).putU32(recordChecksumOffset(record), paddedChecksum(image, offset, length));
  return UPDATE_SUCCESS;
}

UpdateResult OpenTypeManager::setCheckSumAdjustment(const std::string& installedPath, _sfntHeader header,
                                                    UpdateProgressFunc progress, void* context, int32_t total,
                                                    int32_t index) {
  if (m_pWriteData.empty()) return UPDATE_ERR_READ_FONT;
  const std::span<uint8_t> image(m_pWriteData.data(), m_WriteLength);
  platform::ByteWriter out(image);
  size_t record = 0;
  uint32_t offset = 0, length = 0;
  const bool found = findRevisedRecord(image, header.numTables, "head", &record, &offset, &length) &&
                     length >= kHeadMinimumLength && platform::rangeFits(offset, length, image.size());
  uint32_t adjustment = 0;
  if (found) {
    out.putU32(uint64_t{offset} + kHeadCheckSumAdjustmentOffset, 0);
    out.putU32(recordChecksumOffset(record), paddedChecksum(image, offset, length));
    adjustment = kCheckSumMagic - CommonTool::calcTableCheckSum(image);
  }

  if (update_progress::report(progress, context, total, index, 75, installedPath,
                              formatWithString(update_progress::kChecksum, lastPathComponent(installedPath))))
    return UPDATE_ABORTED;
  if (!found) return UPDATE_ERR_READ_FONT;
  out.putU32(uint64_t{offset} + kHeadCheckSumAdjustmentOffset, adjustment);
  return UPDATE_SUCCESS;
}

bool OpenTypeManager::compareFontData(const std::string& path, uint32_t expectedSum) {
  // A word sum cannot tell fonts apart (after its checksum adjustment every font sums to
  // 0xB1B0AFBA, the old one included): the bytes on disk are compared with those built.
  if (m_pWriteData.empty() || CommonTool::sumWholeWords(std::span(m_pWriteData.data(), m_WriteLength)) != expectedSum)
    return false;
  std::optional<HeldFont> held = FontReplacement::hold(m_fs, path);
  return held && holdsBuiltImage(held->file);
}

bool OpenTypeManager::holdsBuiltImage(const platform::FileHandle& file) {
  if (m_pWriteData.empty() || m_WriteLength == 0) return false;
  return platform::holdsExactly(m_fs, file, std::span<const uint8_t>(m_pWriteData.data(), m_WriteLength));
}
