#include "tools/DiffMaker.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>

#include "manifest/Manifest.h"
#include "manifest/TableSum.h"
#include "opentype/RevisionBuild.h"
#include "platform/ByteReader.h"
#include "platform/FileContents.h"
#include "platform/Path.h"
#include "platform/Unicode.h"
#include "sfnt/Checksum.h"
#include "sfnt/Directory.h"
#include "sfnt/NameTable.h"
#include "diff/DiffWriter.h"
#include "tools/InputFile.h"
#include "tools/TableMatcher.h"

namespace tools {

using diff::DiffEntry;
using sfnt::Tag;
using diff::DiffHeader;
using diff::kDiffFontNameSize;
using diff::writeDiff;
using sfnt::NameRecord;
using sfnt::kNameTag;
using sfnt::kHeadTag;
using sfnt::name::kNameIdSerial;

namespace {

// The engine holds file lengths as signed 32-bit values.
constexpr size_t kMaxFontLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());

struct Font {
  std::string name;
  sfnt::Directory sfnt;
  sfnt::NameTable names;
  const sfnt::TableRecord* nameTable = nullptr;
  const sfnt::TableRecord* headTable = nullptr;
};

template <class Buffer>
void release(Buffer& v) {
  Buffer().swap(v);
}

bool fail(MakeOutcome* out, const std::string& message) {
  out->error = message;
  return false;
}

// The directory, its tags and its head and name tables, as far as both fonts need them.
bool readFont(const std::string& name, std::span<const uint8_t> bytes, Font* font, MakeOutcome* out) {
  font->name = name;
  std::string error;
  if (bytes.size() > kMaxFontLength) return fail(out, name + ": larger than 2 GB");
  // The signature first: a text file or a TrueType font is named as such, not by the table
  // directory it does not have.
  if (const std::string problem = cffSignatureProblem(bytes); !problem.empty()) return fail(out, name + ": " + problem);
  if (!sfnt::readDirectory(bytes, &font->sfnt, &error)) return fail(out, name + ": " + error);
  const auto& tables = font->sfnt.tables;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!sfnt::isKnownTag(tables[i].tag)) {
      return fail(out, name + ": table '" + sfnt::tagText(tables[i].tag) +
                           "' is not one of the 17 tables that a diff can carry");
    }
    for (size_t j = 0; j < i; ++j) {
      if (tables[j].tag == tables[i].tag) {
        return fail(out, name + ": table '" + sfnt::tagText(tables[i].tag) + "' occurs twice");
      }
    }
  }
  font->headTable = font->sfnt.find(kHeadTag);
  font->nameTable = font->sfnt.find(kNameTag);
  if (font->headTable == nullptr) return fail(out, name + ": has no head table");
  if (font->headTable->length < sfnt::head::kMinimumLength) return fail(out, name + ": head table is shorter than 12 bytes");
  if (font->nameTable == nullptr) return fail(out, name + ": has no name table");
  if (!sfnt::readNameTable(font->sfnt.data(*font->nameTable), &font->names, &error)) {
    return fail(out, name + ": " + error);
  }
  if (const NameRecord* r = sfnt::firstStringOutside(font->names)) {
    return fail(out, name + ": string of name record " + std::to_string(r - font->names.records.data()) +
                         " (name ID " + std::to_string(r->nameID) + ") lies outside the name table");
  }
  return true;
}

bool sameTables(const Font& oldFont, const Font& newFont, MakeOutcome* out) {
  const sfnt::Directory& o = oldFont.sfnt;
  const sfnt::Directory& n = newFont.sfnt;
  if (o.header.numTables != n.header.numTables) {
    return fail(out, newFont.name + ": has " + std::to_string(n.header.numTables) + " tables, " +
                         oldFont.name + " has " + std::to_string(o.header.numTables) +
                         "; a diff cannot add or remove tables");
  }
  for (const sfnt::TableRecord& r : n.tables) {
    if (o.find(r.tag) == nullptr) {
      return fail(out, newFont.name + ": table '" + sfnt::tagText(r.tag) + "' is not in " + oldFont.name +
                           "; a diff cannot add or remove tables");
    }
  }
  if (o.header.searchRange != n.header.searchRange || o.header.entrySelector != n.header.entrySelector || o.header.rangeShift != n.header.rangeShift) {
    return fail(out, newFont.name + ": offset table (searchRange " + std::to_string(n.header.searchRange) +
                         ", entrySelector " + std::to_string(n.header.entrySelector) + ", rangeShift " +
                         std::to_string(n.header.rangeShift) + ") differs from " + oldFont.name +
                         "'s, which the revised font keeps");
  }
  return true;
}

// The revised font is rebuilt from its directory alone (the engine requires its layout).
bool layoutExpressible(const Font& newFont, MakeOutcome* out) {
  const std::optional<sfnt::LayoutProblem> problem = sfnt::firstLayoutProblem(newFont.sfnt);
  if (!problem) return true;
  const char* consequence = problem->kind == sfnt::LayoutProblem::ByteOutsideTables   ? "; a diff cannot carry it"
                            : problem->kind == sfnt::LayoutProblem::EndNotAtLastTable ? "; a revised font ends exactly there"
                                                                                      : "";
  return fail(out, newFont.name + ": " + problem->text + consequence);
}

// Every checksum of NEW must be right for its own bytes, head's and name's too: the engine
// renews them from the data, so a wrong one would make the revised font differ from NEW.
bool checksumsRight(const Font& newFont, MakeOutcome* out) {
  const std::optional<sfnt::ChecksumProblem> problem = sfnt::firstWrongChecksum(newFont.sfnt);
  if (!problem) return true;
  return fail(out, newFont.name + ": " + sfnt::describe(*problem, newFont.sfnt) + "; the revised font would not equal it");
}

std::string describe(const NameRecord& r) {
  return "(platform " + std::to_string(r.platformID) + ", encoding " + std::to_string(r.encodingID) +
         ", language " + std::to_string(r.languageID) + ")";
}

// The application keeps each serial in a field of 255 bytes and refuses longer ones.
bool serialFits(const Font& font, const NameRecord& r, MakeOutcome* out) {
  if (r.length <= revision::kSerialFieldSize) return true;
  return fail(out, font.name + ": serial record " + describe(r) + " " + revision::serialTooLong(r.length));
}

// OLD's two serials, which each licensee's copy has in their place.
bool serialsFit(const Font& oldFont, MakeOutcome* out) {
  for (const NameRecord* r : {oldFont.names.macintoshSerial(), oldFont.names.windowsSerial()})
    if (r != nullptr && !serialFits(oldFont, *r, out)) return false;
  return true;
}

// Every serial record of NEW, which the engine writes a licensee's serial into through the
// same field.
bool newSerialsFit(const Font& newFont, MakeOutcome* out) {
  for (const NameRecord& r : newFont.names.records)
    if (r.nameID == kNameIdSerial && !serialFits(newFont, r, out)) return false;
  return true;
}

// The engine writes each licensee's serial into NEW's serial strings; one that shares bytes
// with another record's string (equal strings pooled) would overwrite that one too.
bool serialStringsApart(const Font& newFont, MakeOutcome* out) {
  if (!sfnt::serialSharesStorage(newFont.names)) return true;
  return fail(out, newFont.name + ": a serial string (name ID 13) shares its bytes with another name record's "
                                  "string; every licensee's serial would be written into both");
}

bool fontName(const Font& oldFont, DiffHeader* header, MakeOutcome* out) {
  const NameRecord* full = oldFont.names.macintoshFullName();
  if (full == nullptr || full->length == 0) {
    return fail(out, oldFont.name + ": has no Macintosh full name (name ID 4, platform 1, encoding 0, "
                                    "language 0), by which installed copies are identified");
  }
  auto text = oldFont.sfnt.data(*oldFont.nameTable).subspan(full->tableOffset, full->length);
  if (text.size() > kDiffFontNameSize) {
    return fail(out, oldFont.name + ": Macintosh full name is " + std::to_string(text.size()) +
                         " bytes long; a diff holds at most " + std::to_string(kDiffFontNameSize));
  }
  if (std::find(text.begin(), text.end(), 0) != text.end()) {
    return fail(out, oldFont.name + ": Macintosh full name holds a NUL byte; no installed copy could be identified by it");
  }
  if (!platform::isValidUtf8(text)) {
    return fail(out, oldFont.name + ": Macintosh full name is not valid UTF-8; no installed copy could be identified by it");
  }
  std::copy(text.begin(), text.end(), header->fontName.begin());
  return true;
}

// Warnings about the serial that every licensee's copy carries in OLD's place.
void serialWarnings(const Font& oldFont, const Font& newFont, MakeOutcome* out) {
  const NameRecord* mac = oldFont.names.macintoshSerial();
  const NameRecord* win = oldFont.names.windowsSerial();
  if (mac == nullptr || win == nullptr) {
    out->warnings.push_back(oldFont.name + ": has no " + std::string(mac == nullptr ? "Macintosh" : "Windows") +
                            " serial record (name ID 13); the application refuses installed copies without both");
  }
  for (const NameRecord& r : newFont.names.records) {
    if (r.nameID != kNameIdSerial) continue;
    const NameRecord* source = r.platformID == 1 ? mac : win;
    if (source != nullptr && r.length < source->length) {
      out->warnings.push_back(newFont.name + ": serial record " + describe(r) + " is " + std::to_string(r.length) +
                              " bytes, shorter than " + oldFont.name + "'s " + std::to_string(source->length) +
                              "; every licensee's serial would be cut");
    }
  }
}

// Bytes of an installed copy that differ from licensee to licensee (the manifest masks the
// same bytes) and so may never be the source of a copy record.
std::vector<ByteRange> licenseeBytes(const Tag& tag, std::span<const uint8_t> oldTable) {
  std::vector<ByteRange> out;
  for (const manifest::TableRange& r : manifest::licenseeParts(tag, oldTable)) out.push_back({r.offset, r.length});
  return out;
}

// The name table is carried whole in insert records: a licensee's serial may be longer or
// shorter than OLD's, which moves every string stored after it, so no range of the installed
// name table can be trusted to stand where OLD has it.
TableDelta wholeTable(std::span<const uint8_t> newTable) {
  TableDelta delta;
  if (!newTable.empty()) delta.inserts.push_back({0, static_cast<uint32_t>(newTable.size())});
  return delta;
}

// Both versions' tables, as the manifest beside the diff lists them, and their name table's
// content apart from the serial.
bool tableSums(const Font& font, std::vector<manifest::TableSum>* sums, std::optional<manifest::Digest>* names,
               MakeOutcome* out) {
  for (const sfnt::TableRecord& r : font.sfnt.tables) {
    std::optional<manifest::TableSum> sum = manifest::tableSum(r.tag, font.sfnt.data(r));
    if (!sum) return fail(out, font.name + ": table '" + sfnt::tagText(r.tag) + "' could not be hashed");
    sums->push_back(*sum);
  }
  *names = manifest::nameContentSum(font.sfnt.data(*font.nameTable));
  if (!*names) return fail(out, font.name + ": its name table's content could not be hashed");
  return true;
}

using revision::SerialField;

// OLD turned, in place, into a copy whose every serial string is a stand-in that differs
// from OLD's serial in every byte (each byte inverted once, also where records share their
// strings), checksums renewed: a licensee's copy for which a diff that took bytes from OLD's
// serial would go wrong. OLD's directory stays as it was.
void makeProbe(const Font& oldFont, std::span<uint8_t> bytes, SerialField* mac, SerialField* win) {
  const size_t base = oldFont.nameTable->offset;
  std::vector<bool> inverted(oldFont.nameTable->length, false);
  for (const NameRecord& r : oldFont.names.records) {
    if (r.nameID != kNameIdSerial) continue;
    for (size_t i = r.tableOffset; i < size_t{r.tableOffset} + r.length; ++i) {
      if (inverted[i]) continue;
      inverted[i] = true;
      bytes[base + i] = static_cast<uint8_t>(~bytes[base + i]);
    }
  }
  // What the engine is to read back (records may share their strings, so read it last).
  auto take = [&](const NameRecord* r, SerialField* field) {
    field->fill(0);
    if (r != nullptr) std::copy_n(bytes.begin() + base + r->tableOffset, std::min<size_t>(r->length, field->size()), field->begin());
  };
  take(oldFont.names.macintoshSerial(), mac);
  take(oldFont.names.windowsSerial(), win);
  std::string ignored;
  sfnt::recomputeChecksums(bytes, &ignored);
}

// What the comparison with the trial build needs of NEW once NEW's bytes are let go: its
// length and what the serials and the checksums change (the directory, name and head).
struct KeptOfNew {
  size_t length = 0;
  std::vector<uint8_t> directory;
  std::vector<uint8_t> name;
  std::vector<uint8_t> head;
};

KeptOfNew keep(const Font& newFont) {
  auto copy = [](std::span<const uint8_t> s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  const sfnt::Directory& n = newFont.sfnt;
  return {n.bytes.size(), copy(n.bytes.first(n.end())), copy(n.data(*newFont.nameTable)),
          copy(n.data(*newFont.headTable))};
}

// NEW's name table with the carried-over serial fields in its serial records.
std::vector<uint8_t> expectedNameTable(const Font& newFont, const KeptOfNew& kept, const SerialField& mac,
                                       const SerialField& win) {
  std::vector<uint8_t> copy = kept.name;
  for (const NameRecord& r : newFont.names.records) {
    if (r.nameID != kNameIdSerial) continue;
    const SerialField& field = r.platformID == 1 ? mac : win;
    size_t n = std::min<size_t>(r.length, field.size());
    std::copy_n(field.begin(), n, copy.begin() + r.tableOffset);
  }
  return copy;
}

uint32_t wordAt(std::span<const uint8_t> bytes, uint64_t at) {
  uint32_t v = 0;
  platform::ByteReader r(bytes);
  r.seek(at);
  r.readU32(&v);
  return v;
}

// Where the trial build differs from NEW in what follows from the serials and the checksums
// (the engine must rebuild NEW from the probe with the carried-over serials in its serial
// records and the checksums renewed); none when it does not, and then `built` holds NEW's own
// bytes there, so that all of it compares with NEW directly.
std::optional<size_t> serialAndChecksumDifference(std::span<uint8_t> built, const Font& newFont,
                                                  const KeptOfNew& kept, const SerialField& mac,
                                                  const SerialField& win) {
  if (built.size() != kept.length) return std::min(built.size(), kept.length);
  const auto& tables = newFont.sfnt.tables;
  const sfnt::TableRecord& name = *newFont.nameTable;
  const sfnt::TableRecord& head = *newFont.headTable;
  // The checksums follow from the bytes: renewing them must change nothing in the build.
  const uint64_t adjustment = uint64_t{head.offset} + sfnt::head::kCheckSumAdjustmentOffset;
  const std::vector<uint8_t> directory(built.begin(), built.begin() + kept.directory.size());
  const uint32_t adjustmentBefore = wordAt(built, adjustment);
  std::string ignored;
  sfnt::recomputeChecksums(built, &ignored);
  auto renewedAt = std::mismatch(directory.begin(), directory.end(), built.begin());
  if (renewedAt.first != directory.end()) return static_cast<size_t>(renewedAt.first - directory.begin());
  if (wordAt(built, adjustment) != adjustmentBefore) return static_cast<size_t>(adjustment);
  // The serials where NEW has its own; then NEW's own bytes there and in the renewed words:
  // its checksums of name and head, which follow from its serials, and its adjustment.
  const std::vector<uint8_t> nameTable = expectedNameTable(newFont, kept, mac, win);
  const auto builtName = built.begin() + name.offset;
  auto mismatch = std::mismatch(nameTable.begin(), nameTable.end(), builtName);
  if (mismatch.first != nameTable.end()) return name.offset + static_cast<size_t>(mismatch.first - nameTable.begin());
  std::copy(kept.name.begin(), kept.name.end(), builtName);
  for (const sfnt::TableRecord* r : {&name, &head}) {
    const uint64_t at = sfnt::recordChecksumOffset(static_cast<size_t>(r - tables.data()));
    std::copy_n(kept.directory.begin() + at, 4, built.begin() + at);
  }
  std::copy_n(kept.head.begin() + sfnt::head::kCheckSumAdjustmentOffset, 4, built.begin() + adjustment);
  return std::nullopt;
}

std::optional<size_t> firstMismatch(std::span<const uint8_t> built, std::span<const uint8_t> expected) {
  auto at = std::mismatch(built.begin(), built.end(), expected.begin(), expected.end());
  if (at.first == built.end() && at.second == expected.end()) return std::nullopt;
  return static_cast<size_t>(at.first - built.begin());
}

// Whether `again` is NEW as it was first read, by what make kept of it: its length, its
// directory, name and head, zero padding and the other tables' sums. `newFont` reads it.
bool sameAsFirstRead(std::span<const uint8_t> again, Font& newFont, const KeptOfNew& kept,
                     const std::vector<manifest::TableSum>& sums) {
  newFont.sfnt.bytes = again;
  MakeOutcome ignored;
  auto equal = [](std::span<const uint8_t> a, const std::vector<uint8_t>& b) { return std::ranges::equal(a, b); };
  if (again.size() != kept.length || !equal(again.first(kept.directory.size()), kept.directory) ||
      !layoutExpressible(newFont, &ignored) || !equal(newFont.sfnt.data(*newFont.nameTable), kept.name) ||
      !equal(newFont.sfnt.data(*newFont.headTable), kept.head))
    return false;
  for (size_t i = 0; i < newFont.sfnt.tables.size(); ++i) {
    const sfnt::TableRecord& r = newFont.sfnt.tables[i];
    if (&r == newFont.nameTable || &r == newFont.headTable) continue;
    if (manifest::tableSum(r.tag, newFont.sfnt.data(r)) != sums[i]) return false;
  }
  return true;
}

std::string whereInFont(const Font& font, size_t pos) {
  for (const sfnt::TableRecord& r : font.sfnt.tables) {
    if (pos >= r.offset && pos - r.offset < r.length) {
      return "byte " + std::to_string(pos - r.offset) + " of table '" + sfnt::tagText(r.tag) + "'";
    }
  }
  return "file offset " + std::to_string(pos);
}

}  // namespace

bool creationTime(const char* sourceDateEpoch, int64_t now, uint64_t* longDateTime) {
  if (sourceDateEpoch == nullptr) {
    // LONGDATETIME counts from 1904: a clock set before 1970 is a time of it too.
    if (now < -static_cast<int64_t>(kLongDateTimeUnixOffset)) return false;
    *longDateTime = static_cast<uint64_t>(now + static_cast<int64_t>(kLongDateTimeUnixOffset));
    return true;
  }
  const size_t len = std::strlen(sourceDateEpoch);
  if (len == 0 || len > 18) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = sourceDateEpoch[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *longDateTime = value + kLongDateTimeUnixOffset;
  return true;
}

MakeOutcome makeDiff(MakeInput input) {
  MakeOutcome out;
  Font oldFont, newFont;
  if (!readFont(input.oldName, input.oldBytes, &oldFont, &out) ||
      !readFont(input.newName, input.newBytes, &newFont, &out) || !sameTables(oldFont, newFont, &out) ||
      !layoutExpressible(newFont, &out) || !checksumsRight(newFont, &out)) {
    return out;
  }
  DiffHeader header;
  if (!fontName(oldFont, &header, &out) || !serialsFit(oldFont, &out) || !newSerialsFit(newFont, &out) ||
      !serialStringsApart(newFont, &out))
    return out;
  platform::ByteReader head(oldFont.sfnt.data(*oldFont.headTable));
  head.seek(sfnt::head::kFontRevisionOffset);
  head.readU32(&header.fontVersion);
  header.fontLength = static_cast<uint32_t>(newFont.sfnt.bytes.size());
  header.createTime = input.createTime;
  serialWarnings(oldFont, newFont, &out);

  const auto& tables = newFont.sfnt.tables;
  std::vector<size_t> fileOrder(tables.size());
  std::iota(fileOrder.begin(), fileOrder.end(), 0);
  std::stable_sort(fileOrder.begin(), fileOrder.end(),
                   [&](size_t a, size_t b) { return tables[a].offset < tables[b].offset; });
  std::vector<DiffEntry> entries(tables.size());
  for (size_t rank = 0; rank < fileOrder.size(); ++rank) entries[fileOrder[rank]].dataPos = static_cast<uint8_t>(rank);
  for (size_t i = 0; i < tables.size(); ++i) {
    DiffEntry& e = entries[i];
    const sfnt::TableRecord& record = tables[i];
    e.tag = record.tag;
    e.tablePos = static_cast<uint8_t>(i);
    e.upDataLength = record.length;
    e.upDataOffset = record.offset;
    e.newTable = newFont.sfnt.data(record);
    auto oldTable = oldFont.sfnt.data(*oldFont.sfnt.find(record.tag));
    if (&record == newFont.nameTable) {
      e.changed = true;
      e.delta = wholeTable(e.newTable);
      continue;
    }
    e.changed = !std::equal(oldTable.begin(), oldTable.end(), e.newTable.begin(), e.newTable.end());
    if (e.changed) {
      std::vector<ByteRange> unusable = licenseeBytes(record.tag, oldTable);
      e.delta = diffTable(oldTable, e.newTable, unusable);
    }
  }
  manifest::Manifest sums;
  if (!tableSums(oldFont, &sums.oldTables, &sums.oldNames, &out) ||
      !tableSums(newFont, &sums.newTables, &sums.newNames, &out))
    return out;
  std::string manifestText = manifest::writeManifest(sums);
  if (manifestText.empty()) {
    fail(&out, input.newName + ": its tables cannot be listed in a manifest");
    return out;
  }
  std::vector<uint8_t> diff;
  std::string error;
  if (!writeDiff(header, entries, &diff, &error)) {
    out.error = input.newName + ": " + error;
    return out;
  }

  // Where NEW can be read again its bytes go before the trial build, and the comparison reads
  // it back in pieces: make never holds the trial build beside both fonts.
  const KeptOfNew kept = keep(newFont);
  if (input.newFile != nullptr) release(input.newBytes);

  // Trial build through the engine on OLD itself, its serials replaced by stand-ins that
  // differ from OLD's.
  SerialField mac{}, win{};
  makeProbe(oldFont, input.oldBytes, &mac, &win);
  MakeSabunData trial;
  const bool trialLoaded = trial.loadSabunBytes(diff);
  // The engine holds its own copy of the diff: ours is written again from the same records
  // once the build is NEW byte for byte.
  release(diff);
  // What was freed since the fonts were read (the index, the records, the diff) came from
  // the C library's heap once its threshold for mapping large blocks rose, and stays resident
  // until trimmed: the image is about to be allocated beside OLD.
  malloc_trim(0);
  // OLD is given up to the build as apply gives up the installed font: nothing reads it after.
  revision::Outcome built = revision::buildRevisedFont(input.oldBytes, trialLoaded ? &trial : nullptr, false, {},
                                                       revision::InstalledBytes::Released);
  release(input.oldBytes);
  if (built.result != UPDATE_SUCCESS) {
    out.error = input.oldName + ": the engine could not build the revised font from the new diff (" +
                std::string(updateResultName(built.result)) +
                (built.refusal ? ": " + diff::describe(*built.refusal) : std::string()) + "); nothing written";
    return out;
  }
  // Where OLD has both serials the engine must have carried the stand-ins over.
  if (built.serialFound && (built.macintosh != mac || built.windows != win)) {
    out.error = input.oldName + ": the engine did not carry its serial records over as expected; nothing written";
    return out;
  }
  const size_t builtLength = built.image.size();
  std::optional<size_t> pos = serialAndChecksumDifference(built.image, newFont, kept, built.macintosh, built.windows);
  if (!pos && input.newFile == nullptr) pos = firstMismatch(built.image, input.newBytes);
  if (!pos && input.newFile != nullptr && !platform::holdsExactly(*input.fs, *input.newFile, built.image)) {
    // Only now is it worth telling a NEW that changed since it was read from a wrong build.
    std::optional<std::vector<uint8_t>> again = input.fs->readWhole(*input.newFile);
    if (!again) {
      out.error = input.newName + ": " + readFailure(input.fs->lastError()) +
                  " when read again to compare the trial build with it; nothing written";
      return out;
    }
    if (!sameAsFirstRead(*again, newFont, kept, sums.newTables)) {
      out.error = input.newName + ": changed while the diff was made from it; nothing written";
      return out;
    }
    pos = firstMismatch(built.image, *again);
  }
  if (pos) {
    out.error = input.newName + ": the trial build differs from it at " + whereInFont(newFont, *pos) +
                " (lengths " + std::to_string(builtLength) + " and " + std::to_string(kept.length) +
                "); nothing written";
    return out;
  }
  const std::span<const uint8_t> revised(built.image);
  for (size_t i = 0; i < tables.size(); ++i) entries[i].newTable = revised.subspan(tables[i].offset, tables[i].length);
  if (!writeDiff(header, entries, &out.diff, &error)) {
    out.error = input.newName + ": " + error;
    return out;
  }
  out.manifest = std::move(manifestText);
  out.ok = true;
  return out;
}

}  // namespace tools
