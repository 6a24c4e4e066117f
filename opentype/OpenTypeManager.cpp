// Creation of the engine object and the identification of a font as a copy of a target.
#include "opentype/OpenTypeManager.h"

#include <climits>
#include <cstring>

#include "diff/MakeSabunData.h"
#include "opentype/NameRecords.h"
#include "platform/ByteReader.h"
#include "platform/Unicode.h"

namespace {

using namespace name_records;

// head table: fontRevision at offset 4.
constexpr size_t kHeadFontRevisionOffset = 4;
// The buffer the full name is read into, terminator included.
constexpr size_t kFullNameBufferSize = 255;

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
  auto bytes = m_fs.readFile(path);
  if (!bytes || bytes->empty() || bytes->size() > static_cast<size_t>(INT32_MAX)) return false;
  const std::span<const uint8_t> file(*bytes);
  _sfntHeader header{};
  if (!checkOpenTypeHeader(file.data(), static_cast<int32_t>(file.size()), &header)) return false;
  if (header.numTables == 0) return false;
  // The whole directory must lie in the file before any record is looked at.
  std::span<const uint8_t> directory;
  if (!platform::ByteReader(file).sub(kSfntHeaderSize, uint64_t{header.numTables} * kTableRecordSize, &directory))
    return false;
  auto record = [&](size_t i) { return directory.subspan(i * kTableRecordSize, kTableRecordSize); };

  bool versionMatches = false;
  for (size_t i = 0; i < header.numTables && !versionMatches; ++i)
    versionMatches = checkHeadTbleVersion(record(i), file, source, version);
  if (!versionMatches) return false;
  for (size_t j = 0; j < header.numTables; ++j)
    if (checknameTblFontName(record(j), file, source)) return true;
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
