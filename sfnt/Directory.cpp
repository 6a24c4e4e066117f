/*
 * Reads the offset table and table records of an sfnt font into a Directory of views, and judges
 * how the tables lie in the file. readDirectory takes the header through readOffsetTable, checks
 * that the records fit, then fills them through readTableRecord, testing the range of each table
 * before the result reaches the caller; the lookups and data() rest on those tests.
 * firstLayoutProblem works on a Directory already read and asks firstOverlap first, because its
 * own walk from table to table counts on them lying apart.
 */
#include "sfnt/Directory.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/ByteReader.h"
#include "sfnt/Tables.h"

namespace sfnt {

namespace {

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

}  // namespace

Tag Directory::version() const {
  Tag tag{};
  // The header keeps these four bytes unswapped, so a plain copy gives the tag in file order
  // whatever the host's byte order.
  std::memcpy(tag.data(), &header.version, 4);
  return tag;
}

bool Directory::isCff() const { return version() == kCffVersion; }

const TableRecord* Directory::find(const Tag& tag) const {
  for (const TableRecord& record : tables)
    if (record.tag == tag) return &record;
  return nullptr;
}

std::optional<size_t> Directory::indexOf(const Tag& tag) const {
  for (size_t i = 0; i < tables.size(); ++i)
    if (tables[i].tag == tag) return i;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> Directory::firstOverlap() const {
  struct Extent {
    uint64_t begin, end;
    std::string what;
  };
  // The directory goes in first and the sort is stable, so it stays ahead of a table at offset 0
  // and `furthest` can start at it.
  std::vector<Extent> extents = {{0, end(), "the directory"}};
  for (const TableRecord& r : tables)
    extents.push_back({r.offset, (uint64_t{r.offset} + r.length + 3) / 4 * 4, "table '" + tagText(r.tag) + "'"});
  std::stable_sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  // Against the extent reaching furthest so far, not only the one before: a table that lies
  // inside another can be followed by a third that lies inside it too. An empty table holds
  // no bytes to share.
  size_t furthest = 0;
  for (size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].end <= extents[i].begin) continue;
    // Ends are exclusive: with two records the directory ends at 12 + 32 = 44, and a table
    // starting at 44 does not overlap it.
    if (extents[i].begin < extents[furthest].end) return std::make_pair(extents[i].what, extents[furthest].what);
    if (extents[i].end > extents[furthest].end) furthest = i;
  }
  return std::nullopt;
}

bool readOffsetTable(std::span<const uint8_t> bytes, _sfntHeader* header) {
  platform::ByteReader reader(bytes);
  _sfntHeader h{};
  char version[4];
  if (!reader.readBytes(version, 4) || !reader.readU16(&h.numTables) || !reader.readU16(&h.searchRange) ||
      !reader.readU16(&h.entrySelector) || !reader.readU16(&h.rangeShift))
    return false;
  std::memcpy(&h.version, version, 4);
  *header = h;
  return true;
}

bool readTableRecord(std::span<const uint8_t> record, TableRecord* out) {
  platform::ByteReader reader(record);
  TableRecord r;
  if (record.size() != kTableRecordSize || !reader.readBytes(r.tag.data(), 4) || !reader.readU32(&r.checksum) ||
      !reader.readU32(&r.offset) || !reader.readU32(&r.length))
    return false;
  *out = r;
  return true;
}

bool readDirectory(std::span<const uint8_t> bytes, Directory* out, std::string* error,
                   std::optional<uint64_t> fileSize) {
  // Filled locally and moved out at the end, so a failure leaves the caller's Directory as it was.
  Directory d;
  d.bytes = bytes;
  if (!readOffsetTable(bytes, &d.header))
    return fail(error, "shorter than an sfnt offset table (" + std::to_string(kSfntHeaderSize) + " bytes)");
  std::span<const uint8_t> records;
  if (!platform::ByteReader(bytes).sub(kSfntHeaderSize, uint64_t{d.header.numTables} * kTableRecordSize, &records))
    return fail(error, "table directory of " + std::to_string(d.header.numTables) +
                           " records runs past the end of the file");
  d.tables.resize(d.header.numTables);
  for (size_t i = 0; i < d.tables.size(); ++i) {
    TableRecord& record = d.tables[i];
    // The result needs no test: sub has shown that all the records are there, and the slice is
    // exactly one record long.
    readTableRecord(records.subspan(i * kTableRecordSize, kTableRecordSize), &record);
    if (!platform::rangeFits(record.offset, record.length, fileSize.value_or(bytes.size())))
      return fail(error, "table '" + tagText(record.tag) + "' (offset " + std::to_string(record.offset) + ", length " +
                             std::to_string(record.length) + ") lies outside the file");
  }
  *out = std::move(d);
  return true;
}

std::optional<LayoutProblem> firstLayoutProblem(const Directory& d) {
  if (const auto overlap = d.firstOverlap())
    return LayoutProblem{LayoutProblem::Overlap, overlap->first + " overlaps " + overlap->second};
  std::vector<size_t> order(d.tables.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return d.tables[a].offset < d.tables[b].offset; });
  // Everything below `covered` is accounted for. It stays a multiple of 4, starting from 12 + 16 *
  // numTables.
  uint64_t covered = d.end();
  std::string previous = "table directory";
  auto nonZero = [&](uint64_t from, uint64_t to) -> std::optional<LayoutProblem> {
    // Stopping at the file's end matters when the last table's padding is not there; the size
    // comparison at the end reports that.
    for (uint64_t pos = from; pos < to && pos < d.bytes.size(); ++pos) {
      if (d.bytes[pos] != 0) {
        return LayoutProblem{LayoutProblem::ByteOutsideTables,
                             "byte " + std::to_string(pos) + " lies outside every table and is not zero padding"};
      }
    }
    return std::nullopt;
  };
  for (size_t index : order) {
    const TableRecord& r = d.tables[index];
    if (r.offset % 4 != 0) {
      return LayoutProblem{LayoutProblem::Misaligned,
                           "table '" + tagText(r.tag) + "' does not start on a 4-byte boundary"};
    }
    if (auto p = nonZero(covered, r.offset)) return p;
    // An empty table (the only kind that may lie inside another here) covers no bytes.
    const uint64_t padded = (uint64_t{r.offset} + r.length + 3) / 4 * 4;
    if (padded <= covered) continue;
    covered = padded;
    // A table at 100 of length 5 has moved `covered` to 108, so bytes 105 to 107 must be zero.
    if (auto p = nonZero(uint64_t{r.offset} + r.length, covered)) return p;
    previous = "table '" + tagText(r.tag) + "'";
  }
  // Non-zero bytes after the last table are reported as such; a tail of zeros passes here and
  // fails on the size below.
  if (auto p = nonZero(covered, d.bytes.size())) return p;
  if (d.bytes.size() != covered) {
    return LayoutProblem{LayoutProblem::EndNotAtLastTable,
                         "is " + std::to_string(d.bytes.size()) + " bytes, but its last " + previous +
                             " ends, padded to 4 bytes, at " + std::to_string(covered)};
  }
  return std::nullopt;
}

}  // namespace sfnt
