#include "sfnt/NameTable.h"

#include <algorithm>

#include "platform/ByteReader.h"

namespace sfnt {

const NameRecord* NameTable::find(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t id) const {
  for (const NameRecord& r : records)
    if (r.is(platform, encoding, language, id)) return &r;
  return nullptr;
}

const NameRecord* NameTable::macintoshFullName() const {
  return find(name::kPlatformMacintosh, name::kEncodingRoman, name::kLanguageEnglish, name::kNameIdFullName);
}

const NameRecord* NameTable::macintoshSerial() const {
  return find(name::kPlatformMacintosh, name::kEncodingRoman, name::kLanguageEnglish, name::kNameIdSerial);
}

const NameRecord* NameTable::windowsSerial() const {
  return find(name::kPlatformWindows, name::kEncodingUnicodeBmp, name::kLanguageEnglishUs, name::kNameIdSerial);
}

bool readNameTable(std::span<const uint8_t> table, NameTable* out, std::string* error, bool keepWholeRecords) {
  platform::ByteReader reader(table);
  NameTable t;
  t.bytes = table;
  if (!reader.readU16(&t.format) || !reader.readU16(&t.count) || !reader.readU16(&t.stringOffset)) {
    if (error != nullptr) *error = "name table is shorter than its header";
    return false;
  }
  uint64_t whole = t.count;
  if (whole * name::kRecordSize > reader.remaining()) {
    if (!keepWholeRecords) {
      if (error != nullptr) *error = "name table's " + std::to_string(t.count) + " records run past its end";
      return false;
    }
    whole = reader.remaining() / name::kRecordSize;
  }
  t.records.resize(static_cast<size_t>(whole));
  for (NameRecord& r : t.records) {
    reader.readU16(&r.platformID);
    reader.readU16(&r.encodingID);
    reader.readU16(&r.languageID);
    reader.readU16(&r.nameID);
    reader.readU16(&r.length);
    reader.readU16(&r.offset);
    r.tableOffset = uint64_t{t.stringOffset} + r.offset;
    r.stringInside = platform::rangeFits(r.tableOffset, r.length, table.size());
  }
  *out = std::move(t);
  return true;
}

bool readLanguageTags(const NameTable& table, std::vector<LanguageTag>* out) {
  out->clear();
  if (table.format != name::kFormatWithLanguageTags) return true;
  platform::ByteReader reader(table.bytes);
  uint16_t count = 0;
  if (!reader.seek(table.recordsEnd()) || !reader.readU16(&count)) return false;
  if (uint64_t{count} * name::kLangTagRecordSize > reader.remaining()) return false;
  out->resize(count);
  for (LanguageTag& tag : *out) {
    reader.readU16(&tag.length);
    reader.readU16(&tag.offset);
    tag.tableOffset = uint64_t{table.stringOffset} + tag.offset;
  }
  return true;
}

const NameRecord* firstStringOutside(const NameTable& table) {
  for (const NameRecord& r : table.records)
    if (!r.stringInside) return &r;
  return nullptr;
}

uint64_t structureEnd(const NameTable& table) {
  if (table.format != name::kFormatWithLanguageTags) return table.recordsEnd();
  std::vector<LanguageTag> tags;
  const uint64_t count = readLanguageTags(table, &tags) ? tags.size() : 0;
  return table.recordsEnd() + name::kLangTagCountSize + name::kLangTagRecordSize * count;
}

bool serialSharesStorage(const NameTable& table) {
  struct Range {
    uint64_t begin, length;
    bool serial;
  };
  std::vector<Range> ranges;
  for (const NameRecord& r : table.records)
    if (r.stringInside && r.length != 0) ranges.push_back({r.tableOffset, r.length, r.nameID == name::kNameIdSerial});
  // A format 1 table's language-tag strings are strings of the table as well.
  std::vector<LanguageTag> tags;
  if (readLanguageTags(table, &tags)) {
    for (const LanguageTag& t : tags)
      if (t.length != 0 && platform::rangeFits(t.tableOffset, t.length, table.bytes.size()))
        ranges.push_back({t.tableOffset, t.length, false});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // A range overlaps an earlier-starting one exactly when it starts before that one ends.
  uint64_t endOfAny = 0, endOfSerial = 0;
  for (const Range& r : ranges) {
    if (r.begin < (r.serial ? endOfAny : endOfSerial)) return true;
    endOfAny = std::max(endOfAny, r.begin + r.length);
    if (r.serial) endOfSerial = std::max(endOfSerial, r.begin + r.length);
  }
  return false;
}

}  // namespace sfnt
