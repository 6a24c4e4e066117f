/*
 * Reads a name table into records that know where their strings lie, without decoding the strings,
 * and tells whether a serial string shares bytes with another string. readNameTable comes first:
 * the other functions work on the records, the inside flags and the bytes it stores.
 * readLanguageTags parses the tags from those bytes anew on each call, and structureEnd and
 * serialSharesStorage both lean on it.
 */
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
    // A record is six 16-bit fields, 12 bytes: a count of 3 with 30 bytes left keeps 2 records.
    // `count` still says 3, so loops have to go by records.size().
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
    // A string outside the table does not fail the read; it is flagged, and firstStringOutside and
    // serialSharesStorage act on the flag.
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
  // Checked before the resize, so that a false return leaves `out` empty.
  if (uint64_t{count} * name::kLangTagRecordSize > reader.remaining()) return false;
  out->resize(count);
  for (LanguageTag& tag : *out) {
    reader.readU16(&tag.length);
    reader.readU16(&tag.offset);
    // Unlike a record's string, a tag's is not checked against the table here; whoever reads its
    // bytes has to do it.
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
  // Tags that do not read count as none, but the count field is still added, so the result can lie
  // past the table's end. Two tags add 2 + 2 * 4 = 10 bytes.
  const uint64_t count = readLanguageTags(table, &tags) ? tags.size() : 0;
  return table.recordsEnd() + name::kLangTagCountSize + name::kLangTagRecordSize * count;
}

bool serialSharesStorage(const NameTable& table) {
  // Which string a range is: another record's or a language tag's, or a serial that takes
  // the Macintosh serial (platform 1) or the Windows one (every other platform).
  enum class Kind { Other, MacintoshSerial, WindowsSerial };
  struct Range {
    uint64_t begin, length;
    Kind kind;
  };
  std::vector<Range> ranges;
  for (const NameRecord& r : table.records) {
    if (!r.stringInside || r.length == 0) continue;
    const Kind kind = r.nameID != name::kNameIdSerial           ? Kind::Other
                      : r.platformID == name::kPlatformMacintosh ? Kind::MacintoshSerial
                                                                 : Kind::WindowsSerial;
    ranges.push_back({r.tableOffset, r.length, kind});
  }
  // A format 1 table's language-tag strings are strings of the table as well.
  std::vector<LanguageTag> tags;
  if (readLanguageTags(table, &tags)) {
    for (const LanguageTag& t : tags)
      if (t.length != 0 && platform::rangeFits(t.tableOffset, t.length, table.bytes.size()))
        ranges.push_back({t.tableOffset, t.length, Kind::Other});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // Serial strings pooled from the same start that take the same serial (the Windows serial
  // in several languages, say) are each written with that serial's first bytes: they agree.
  // Any other overlap with a serial string would write it into another string. Two ranges
  // overlap when they start together, or when the later one starts before the earlier ends.
  uint64_t endOfAny = 0, endOfSerial = 0;
  // Each pass takes all ranges with one start as a group, so their order within it does not
  // matter. The group holds at least ranges[i] itself, so `next` always moves on.
  for (size_t i = 0; i < ranges.size();) {
    size_t next = i;
    bool serial = false, other = false, macintosh = false, windows = false;
    uint64_t groupEnd = 0, groupSerialEnd = 0;
    for (; next < ranges.size() && ranges[next].begin == ranges[i].begin; ++next) {
      const Range& r = ranges[next];
      const uint64_t end = r.begin + r.length;
      groupEnd = std::max(groupEnd, end);
      if (r.kind == Kind::Other) {
        other = true;
        continue;
      }
      serial = true;
      groupSerialEnd = std::max(groupSerialEnd, end);
      (r.kind == Kind::MacintoshSerial ? macintosh : windows) = true;
    }
    const uint64_t begin = ranges[i].begin;
    if (serial && (other || (macintosh && windows) || begin < endOfAny)) return true;
    // With a serial at 100 to 110, end exclusive, a string starting at 108 is caught here and one
    // at 110 is not. Overlaps among other strings alone are let through.
    if (begin < endOfSerial) return true;
    // Raised after the tests, so a group is not held against itself; the maximum keeps a long
    // earlier string in force past a short one inside it.
    endOfAny = std::max(endOfAny, groupEnd);
    endOfSerial = std::max(endOfSerial, groupSerialEnd);
    i = next;
  }
  return false;
}

}  // namespace sfnt
