// Creation of the engine object and the designed identification operations, which answer
// through the one identification of opentype/Identification.h.
#include "opentype/OpenTypeManager.h"

#include <cstring>

#include "diff/MakeSabunData.h"
#include "opentype/Identification.h"
#include "platform/ByteReader.h"
#include "sfnt/Tables.h"

namespace {

// The table of the 16-byte `record` inside `file`, when the record has that tag and its
// table lies inside the file.
std::optional<std::span<const uint8_t>> tableOf(std::span<const uint8_t> record, std::span<const uint8_t> file,
                                                const sfnt::Tag& tag) {
  sfnt::TableRecord r;
  std::span<const uint8_t> table;
  // The tag is tested before the range, so a record of another table is refused whatever offset
  // and length it carries. The span handed back is a view into the caller's `file` bytes and must
  // not outlive them.
  if (!sfnt::readTableRecord(record, &r) || r.tag != tag || !platform::ByteReader(file).sub(r.offset, r.length, &table))
    return std::nullopt;
  return table;
}

}  // namespace

// The file system and system services are kept by reference and must outlive the manager.
// `sources` may be null: updateOpenTypeDiff then stops with UPDATE_ERR_READ_FONT once the font is
// loaded.
OpenTypeManager::OpenTypeManager(platform::FileSystem& fs, UpdateSourceLookup* sources,
                                 platform::SystemServices& system)
    : m_fs(fs), m_sources(sources), m_system(system) {}

// Defined here because the header only forward-declares MakeSabunData, and the unique_ptr member
// needs the complete type to delete it.
OpenTypeManager::~OpenTypeManager() = default;

bool OpenTypeManager::checkOpenTypeVersion(const std::string& path, const FontInfo& source, uint64_t* version) {
  return identification::identifyFontFile(m_fs, path, source, version);
}

bool OpenTypeManager::checkOpenTypeHeader(const uint8_t* bytes, int32_t length, _sfntHeader* header) {
  // The sign is tested before the cast, since a negative length would turn into a huge size_t.
  if (bytes == nullptr || length < 0 || !sfnt::readOffsetTable(std::span(bytes, static_cast<size_t>(length)), header))
    return false;
  return std::memcmp(&header->version, kOpenTypeCffTag, 4) == 0;
}

bool OpenTypeManager::checkHeadTbleVersion(std::span<const uint8_t> record, std::span<const uint8_t> file,
                                           const FontInfo& source, uint64_t* version) {
  const auto table = tableOf(record, file, sfnt::kHeadTag);
  // `version` can be set even when the answer is false, namely when the revision was read but
  // differs.
  return table && identification::headMatches(*table, source, version);
}

bool OpenTypeManager::checknameTblFontName(std::span<const uint8_t> record, std::span<const uint8_t> file,
                                           const FontInfo& source) {
  const auto table = tableOf(record, file, sfnt::kNameTag);
  return table && identification::fullNameMatches(*table, source);
}
