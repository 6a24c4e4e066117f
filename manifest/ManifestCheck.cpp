/*
 * Compares a font's tables with one side of a manifest and puts the first difference into words.
 * compareTable joins the cheap check of tag and length with the digest check; firstMismatch runs
 * it over the font's tables, while firstMissing goes through the manifest's entries. A full match
 * needs both, since neither sees what the other looks for.
 */
#include "manifest/ManifestCheck.h"

namespace manifest {

namespace {

// What differs, without the table's name.
std::string whatDiffers(const Mismatch& m) {
  const std::string side = sideName(m.side);
  switch (m.kind) {
    case Mismatch::NotListed:
      return "is not among the manifest's " + side + " tables";
    case Mismatch::Missing:
      return "is among the manifest's " + side + " tables but not in the font";
    case Mismatch::Length:
      return "is " + std::to_string(m.actualLength) + " bytes, the manifest's " + side + " version " +
             std::to_string(m.expectedLength);
    case Mismatch::HashFailed:
      return "could not be hashed";
    case Mismatch::Content:
      break;
  }
  return "differs from the manifest's " + side + " version (same length, other content)";
}

}  // namespace

std::string describe(const Mismatch& m) { return "table '" + tagText(m.tag) + "' " + whatDiffers(m); }

diff::Refusal refusalOf(const Mismatch& m) {
  diff::Refusal r;
  r.rule = m.side == Side::Old ? diff::Rule::ManifestOldVersion : diff::Rule::ManifestNewVersion;
  r.tag = m.tag;
  // The text leaves out the table's name because the tag travels in its own field.
  r.text = whatDiffers(m);
  return r;
}

std::optional<Mismatch> compareListing(const Manifest& manifest, Side side, const Tag& tag, uint64_t length,
                                       const TableSum** entry) {
  Mismatch m;
  m.side = side;
  m.tag = tag;
  m.actualLength = length;
  *entry = manifest.find(side, tag);
  if (*entry == nullptr) {
    m.kind = Mismatch::NotListed;
    return m;
  }
  m.expectedLength = (*entry)->length;
  // The comparison is made in 64 bits, so a table of 4294967396 bytes does not pass for an entry
  // of 100. The entry stays set on this mismatch.
  if (length != (*entry)->length) {
    m.kind = Mismatch::Length;
    return m;
  }
  return std::nullopt;
}

std::optional<Mismatch> compareDigest(Side side, const TableSum& entry, const std::optional<Digest>& digest) {
  if (digest && *digest == entry.sha256) return std::nullopt;
  Mismatch m;
  m.side = side;
  m.tag = entry.tag;
  // The caller has already found the lengths equal through compareListing, so the entry's length
  // serves for both.
  m.expectedLength = m.actualLength = entry.length;
  m.kind = digest ? Mismatch::Content : Mismatch::HashFailed;
  return m;
}

std::optional<Mismatch> compareTable(const Manifest& manifest, Side side, const Tag& tag,
                                     std::span<const uint8_t> table) {
  const TableSum* entry = nullptr;
  // Past this line `entry` is not null and the length fits 32 bits, so an empty sum below means
  // that hashing failed.
  if (std::optional<Mismatch> m = compareListing(manifest, side, tag, table.size(), &entry)) return m;
  const std::optional<TableSum> sum = tableSum(tag, table);
  return compareDigest(side, *entry, sum ? std::optional<Digest>(sum->sha256) : std::nullopt);
}

std::optional<Mismatch> firstMismatch(const Manifest& manifest, Side side, std::span<const TableView> tables) {
  for (const TableView& t : tables)
    if (std::optional<Mismatch> m = compareTable(manifest, side, t.tag, t.bytes)) return m;
  return std::nullopt;
}

// Only tags are compared here, and actualLength stays 0 because there is no table to measure.
std::optional<Mismatch> firstMissing(const Manifest& manifest, Side side, std::span<const TableView> tables) {
  for (const TableSum& entry : manifest.tables(side)) {
    bool present = false;
    for (const TableView& t : tables) present = present || t.tag == entry.tag;
    if (!present) {
      Mismatch m;
      m.side = side;
      m.tag = entry.tag;
      m.kind = Mismatch::Missing;
      m.expectedLength = entry.length;
      return m;
    }
  }
  return std::nullopt;
}

}  // namespace manifest
