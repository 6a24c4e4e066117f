#include "opentype/Identification.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Unicode.h"
#include "sfnt/HeadTable.h"
#include "sfnt/NameTable.h"
#include "sfnt/Tables.h"
#include "update/FontReplacement.h"

namespace identification {

namespace {

// How far into its table each check reads: head up to its fontRevision; name as far as its
// 16-bit fields can reach (the header and 65535 records, or a string at the largest storage
// offset, record offset and length).
constexpr uint64_t kHeadReach = sfnt::head::kFontRevisionOffset + sfnt::head::kFieldSize;
constexpr uint64_t kNameReach =
    std::max<uint64_t>(sfnt::name::kHeaderSize + 0xFFFFull * sfnt::name::kRecordSize, 3 * 0xFFFFull);

}  // namespace

bool headMatches(std::span<const uint8_t> head, const FontInfo& source, uint64_t* version) {
  const std::optional<uint32_t> revision = sfnt::headFontRevision(head);
  if (!revision) return false;
  if (version != nullptr) *version = *revision;
  return *revision == source.getNumber(FontInfo::kVersion).value_or(0);
}

bool fullNameMatches(std::span<const uint8_t> name, const FontInfo& source) {
  sfnt::NameTable names;
  if (!sfnt::readNameTable(name, &names, nullptr, true) || names.count == 0) return false;
  // Only the first full-name record counts; one that cannot fit the buffer with its
  // terminator is no name a diff header can hold.
  const sfnt::NameRecord* full = names.macintoshFullName();
  if (full == nullptr || full->length >= kFullNameBufferSize || !full->stringInside) return false;
  char text[kFullNameBufferSize] = {};
  const std::span<const uint8_t> bytes = names.string(*full);
  std::memcpy(text, bytes.data(), bytes.size());
  const size_t textLength = std::strlen(text);
  if (!platform::isValidUtf8(std::string_view(text, textLength))) return false;
  const auto expected = source.getString(FontInfo::kFontName);
  return expected && *expected == std::string(text, textLength);
}

bool identify(const sfnt::Directory& font, const TableReader& read, const FontInfo& source, uint64_t* version) {
  if (!font.isCff() || font.tables.empty()) return false;
  bool versionMatches = false;
  for (size_t i = 0; i < font.tables.size() && !versionMatches; ++i) {
    if (font.tables[i].tag != sfnt::kHeadTag) continue;
    const auto head = read(font.tables[i], kHeadReach);
    versionMatches = head && headMatches(*head, source, version);
  }
  if (!versionMatches) return false;
  for (const sfnt::TableRecord& record : font.tables) {
    if (record.tag != sfnt::kNameTag) continue;
    const auto name = read(record, kNameReach);
    if (name && fullNameMatches(*name, source)) return true;
  }
  return false;
}

bool identifyFont(std::span<const uint8_t> bytes, const FontInfo& source, uint64_t* version) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  sfnt::Directory font;
  if (!sfnt::readDirectory(bytes, &font)) return false;
  const TableReader read = [&font](const sfnt::TableRecord& r, uint64_t reach) -> std::optional<std::span<const uint8_t>> {
    return font.data(r).first(static_cast<size_t>(std::min<uint64_t>(r.length, reach)));
  };
  return identify(font, read, source, version);
}

bool identifyFontFile(platform::FileSystem& fs, const std::string& path, const FontInfo& source, uint64_t* version) {
  // Only the offset table, the directory and the head and name tables are read, each as far
  // as a check can reach into it: never the whole file, however large it claims to be.
  std::optional<HeldFont> held = FontReplacement::hold(fs, path);
  if (!held) return false;
  const uint64_t size = held->file.attributes().size;
  if (size == 0 || size > platform::kLargestFile) return false;
  std::optional<std::vector<uint8_t>> directory = fs.readAt(held->file, 0, kSfntHeaderSize);
  _sfntHeader header{};
  if (!directory || !sfnt::readOffsetTable(*directory, &header)) return false;
  const size_t recordsLength = size_t{header.numTables} * kTableRecordSize;
  std::optional<std::vector<uint8_t>> records = fs.readAt(held->file, kSfntHeaderSize, recordsLength);
  if (!records || records->size() != recordsLength) return false;
  directory->insert(directory->end(), records->begin(), records->end());
  sfnt::Directory font;
  if (!sfnt::readDirectory(*directory, &font, nullptr, size)) return false;
  std::vector<uint8_t> table;
  const TableReader read = [&](const sfnt::TableRecord& r, uint64_t reach) -> std::optional<std::span<const uint8_t>> {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(r.length, reach));
    std::optional<std::vector<uint8_t>> bytes = fs.readAt(held->file, r.offset, length);
    if (!bytes || bytes->size() != length) return std::nullopt;
    table = std::move(*bytes);
    return std::span<const uint8_t>(table);
  };
  return identify(font, read, source, version);
}

}  // namespace identification
