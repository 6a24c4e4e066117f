/*
 * Builds a diff file in two passes over the entries. The first checks the records of each changed
 * table and gives its change block a file offset; the second appends header, tag table and blocks
 * to a local buffer. The tag table comes before the blocks whose offsets it holds, so sizes must
 * be known before anything is written, and changeBlockSize must agree with what the second pass
 * appends. The caller's output is replaced only on success.
 */
#include "diff/DiffWriter.h"

#include "platform/ByteReader.h"

namespace diff {

namespace {

// Shifts of 24, 16, 8 and 0 put the top byte first: 0x01020304 is appended as 01 02 03 04.
void appendU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

bool recordsFit(const DiffEntry& e, std::string* error) {
  for (const CopyRecord& c : e.delta.copies) {
    if (!platform::rangeFits(c.dstOffset, c.length, e.upDataLength)) {
      *error = "copy record of '" + sfnt::tagText(e.tag) + "' lies outside the revised table";
      return false;
    }
  }
  for (const InsertRecord& r : e.delta.inserts) {
    // Two limits: the declared length of the revised table, and the bytes at hand, since writeDiff
    // later takes a subspan of newTable that must lie inside it.
    if (!platform::rangeFits(r.offset, r.length, e.upDataLength) ||
        !platform::rangeFits(r.offset, r.length, e.newTable.size())) {
      *error = "insert record of '" + sfnt::tagText(e.tag) + "' lies outside the revised table";
      return false;
    }
  }
  return true;
}

}  // namespace

// One copy and one insert of 5 bytes take 8 + 12 + 8 + 5 = 33 bytes.
size_t changeBlockSize(const TableDelta& delta) {
  size_t size = 2 * kChangeCountSize + kOldFontStructSize * delta.copies.size();
  for (const InsertRecord& r : delta.inserts) size += kNewFontStructSize + r.length;
  return size;
}

bool writeDiff(const DiffHeader& header, const std::vector<DiffEntry>& entries,
               std::vector<uint8_t>* out, std::string* error) {
  // The header stores the count in a single byte.
  if (entries.size() > kDiffMaxEntries) {
    *error = "a diff holds at most " + std::to_string(kDiffMaxEntries) + " tables";
    return false;
  }
  uint64_t total = kUpdateHeaderSize + kUpdateTagTableSize * entries.size();
  // Unchanged tables keep 0, which cannot be a real block offset because the header lies there.
  std::vector<uint32_t> blockOffsets(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const DiffEntry& e = entries[i];
    if (!e.changed) continue;
    if (!recordsFit(e, error)) return false;
    // The offset would no longer fit its 32-bit field; the test after the loop reports it, and
    // also catches a last block that crosses the limit.
    if (total > UINT32_MAX) break;
    blockOffsets[i] = static_cast<uint32_t>(total);
    total += changeBlockSize(e.delta);
  }
  if (total > UINT32_MAX) {
    *error = "the diff would be larger than 4 GB";
    return false;
  }

  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(total));
  bytes.insert(bytes.end(), std::begin(kUpdateMagic), std::end(kUpdateMagic));
  bytes.insert(bytes.end(), header.fontName.begin(), header.fontName.end());
  appendU32(&bytes, header.fontVersion);
  appendU32(&bytes, header.fontLength);
  bytes.push_back(static_cast<uint8_t>(entries.size()));
  appendU32(&bytes, static_cast<uint32_t>(header.createTime >> 32));
  appendU32(&bytes, static_cast<uint32_t>(header.createTime));

  for (size_t i = 0; i < entries.size(); ++i) {
    const DiffEntry& e = entries[i];
    bytes.insert(bytes.end(), e.tag.begin(), e.tag.end());
    bytes.push_back(e.tablePos);
    bytes.push_back(e.dataPos);
    appendU32(&bytes, blockOffsets[i]);
    appendU32(&bytes, e.upDataLength);
    appendU32(&bytes, e.upDataOffset);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const DiffEntry& e = entries[i];
    if (!e.changed) continue;
    appendU32(&bytes, static_cast<uint32_t>(e.delta.copies.size()));
    for (const CopyRecord& c : e.delta.copies) {
      appendU32(&bytes, c.srcOffset);
      appendU32(&bytes, c.length);
      appendU32(&bytes, c.dstOffset);
    }
    appendU32(&bytes, static_cast<uint32_t>(e.delta.inserts.size()));
    for (const InsertRecord& r : e.delta.inserts) {
      appendU32(&bytes, r.offset);
      appendU32(&bytes, r.length);
      auto data = e.newTable.subspan(r.offset, r.length);
      bytes.insert(bytes.end(), data.begin(), data.end());
    }
  }
  // Catches a change to the record layout made in changeBlockSize or in the loops above but not in
  // both.
  if (bytes.size() != total) {
    *error = "internal error: diff size differs from its layout";
    return false;
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace diff
