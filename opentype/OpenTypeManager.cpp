// Creation of the engine object and the identification of a font as a copy of a target.
#include "opentype/OpenTypeManager.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "diff/MakeSabunData.h"
#include "update/FontReplacement.h"
#include "opentype/NameRecords.h"
#include "platform/ByteReader.h"
#include "platform/Unicode.h"

namespace {

using namespace name_records;

// head table: fontRevision at offset 4.
constexpr size_t kHeadFontRevisionOffset = 4;
// The buffer the full name is read into, terminator included.
constexpr size_t kFullNameBufferSize = 255;
// Where a table record holds the table's offset.
constexpr size_t kTableRecordOffsetOffset = 8;
// How far into a name table its 16-bit fields can reach: the header and 65535 records, or
// a string at the largest storage offset, record offset and length.
constexpr uint64_t kNameTableReach =
    std::max<uint64_t>(kHeaderSize + 0xFFFFull * kRecordSize, 3 * 0xFFFFull);

// Tag and offset of a 16-byte table record.
bool readRecord(std::span<const uint8_t> record, char tag[4], uint32_t* offset) {
  platform::ByteReader r(record);
  return record.size() >= kTableRecordSize && r.readBytes(tag, 4) && r.skip(4) && r.readU32(offset);
}


}  // namespace

OpenTypeManager::OpenTypeManager(platform::FileSystem& fs, UpdateSourceLookup* sources,
                                 platform::SystemServices& system)
    : m_fs(fs), m_sources(sources), m_system(system) {
  m_ObjectType = kTypeManager;
}

OpenTypeManager::~OpenTypeManager() = default;

bool OpenTypeManager::checkOpenTypeVersion(const std::string& path, const FontInfo& source,
                                           uint64_t* version) {
  // Only the offset table, the directory and the head and name tables are read, each as
  // far as a check can reach into it: never the whole file, however large it claims to be.
  std::optional<HeldFont> held = FontReplacement::hold(m_fs, path);
  if (!held) return false;
  const uint64_t size = held->file.attributes().size;
  if (size == 0 || size > platform::kLargestFile) return false;
  auto offsetTable = m_fs.readAt(held->file, 0, kSfntHeaderSize);
  _sfntHeader header{};
  if (!offsetTable || !checkOpenTypeHeader(offsetTable->data(), static_cast<int32_t>(offsetTable->size()), &header))
    return false;
  if (header.numTables == 0) return false;
  // The whole directory must lie in the file before any record is looked at.
  const size_t directoryLength = size_t{header.numTables} * kTableRecordSize;
  auto directory = m_fs.readAt(held->file, kSfntHeaderSize, directoryLength);
  if (!directory || directory->size() != directoryLength) return false;

  // A table read alone, handed to its check as a file of its own whose record points at its
  // start; the check then reads exactly what it would have read in the whole file.
  struct Table {
    std::array<uint8_t, kTableRecordSize> record{};
    std::vector<uint8_t> bytes;
  };
  const auto table = [&](size_t i, const char* tag, uint64_t reach, Table* out) {
    const auto record = std::span<const uint8_t>(*directory).subspan(i * kTableRecordSize, kTableRecordSize);
    platform::ByteReader r(record);
    char recordTag[4];
    uint32_t offset = 0;
    if (!r.readBytes(recordTag, 4) || std::memcmp(recordTag, tag, 4) != 0 || !r.skip(4) || !r.readU32(&offset))
      return false;
    std::copy(record.begin(), record.end(), out->record.begin());
    platform::ByteWriter(out->record).putU32(kTableRecordOffsetOffset, 0);
    auto bytes = m_fs.readAt(held->file, offset, static_cast<size_t>(std::min<uint64_t>(reach, size)));
    if (!bytes) return false;
    out->bytes = std::move(*bytes);
    return true;
  };

  bool versionMatches = false;
  for (size_t i = 0; i < header.numTables && !versionMatches; ++i) {
    Table head;
    if (table(i, "head", kHeadFontRevisionOffset + 4, &head))
      versionMatches = checkHeadTbleVersion(head.record, head.bytes, source, version);
  }
  if (!versionMatches) return false;
  for (size_t j = 0; j < header.numTables; ++j) {
    Table name;
    if (table(j, "name", kNameTableReach, &name) && checknameTblFontName(name.record, name.bytes, source)) return true;
  }
  return false;
}

bool OpenTypeManager::checkOpenTypeHeader(const uint8_t* bytes, int32_t length, _sfntHeader* header) {
  if (bytes == nullptr || length < static_cast<int32_t>(kSfntHeaderSize)) return false;
  platform::ByteReader r(bytes, static_cast<size_t>(length));
  _sfntHeader h{};
  char version[4];
  r.readBytes(version, 4);
  r.readU16(&h.numTables);
  r.readU16(&h.searchRange);
  r.readU16(&h.entrySelector);
  r.readU16(&h.rangeShift);
  std::memcpy(&h.version, version, 4);
  *header = h;
  return std::memcmp(version, kOpenTypeCffTag, 4) == 0;
}

bool OpenTypeManager::checkHeadTbleVersion(std::span<const uint8_t> record, std::span<const uint8_t> file,
                                           const FontInfo& source, uint64_t* version) {
  char tag[4];
  uint32_t offset = 0;
  if (!readRecord(record, tag, &offset) || std::memcmp(tag, "head", 4) != 0) return false;
  platform::ByteReader r(file);
  uint32_t fontRevision = 0;
  if (!r.seek(uint64_t{offset} + kHeadFontRevisionOffset) || !r.readU32(&fontRevision)) return false;
  if (version != nullptr) *version = fontRevision;
  return fontRevision == source.getNumber(FontInfo::kVersion).value_or(0);
}

bool OpenTypeManager::checknameTblFontName(std::span<const uint8_t> record, std::span<const uint8_t> file,
                                           const FontInfo& source) {
  char tag[4];
  uint32_t offset = 0;
  if (!readRecord(record, tag, &offset) || std::memcmp(tag, "name", 4) != 0) return false;
  platform::ByteReader r(file);
  uint16_t format = 0, count = 0, stringOffset = 0;
  if (!r.seek(offset) || !r.readU16(&format) || !r.readU16(&count) || !r.readU16(&stringOffset)) return false;
  if (count == 0) return false;
  const uint64_t storage = uint64_t{offset} + stringOffset;
  for (uint32_t k = 0; k < count; ++k) {
    NameRecord n;
    if (!readRecord(file, offset, k, &n)) return false;
    if (!n.is(kPlatformMacintosh, kEncodingRoman, kLanguageEnglish, kNameIdFullName)) continue;
    // Only the first full-name record counts; one that cannot fit the buffer with its
    // terminator is no name a diff header can hold.
    if (n.length >= kFullNameBufferSize) return false;
    std::span<const uint8_t> bytes;
    if (!r.sub(storage + n.offset, n.length, &bytes)) return false;
    char name[kFullNameBufferSize] = {};
    std::memcpy(name, bytes.data(), bytes.size());
    const size_t textLength = std::strlen(name);
    if (!platform::isValidUtf8(std::string_view(name, textLength))) return false;
    const auto expected = source.getString(FontInfo::kFontName);
    return expected && *expected == std::string(name, textLength);
  }
  return false;
}
