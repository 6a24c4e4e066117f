#pragma once
// What a manifest records of one table: its tag, its length and the SHA-256 of its bytes with
// the licensee's parts masked to zero, so that every licensee's genuine copy of a version sums
// alike and any SHA-256 tool can recompute it from the table's bytes with those parts zeroed.
// The licensee's parts are the strings of the `name` table's name ID 13 records
// (the serial, whatever the platform) and `head.checkSumAdjustment`, which follows from it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "manifest/Sha256.h"
#include "sfnt/Tag.h"

namespace manifest {

using sfnt::Tag;

// Bytes [offset, offset + length) of a table.
struct TableRange {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool operator==(const TableRange&) const = default;
};

// The licensee's parts of the table `tag`, as far as they lie inside it, ascending and not
// overlapping. Empty for every table but `name` and `head`.
std::vector<TableRange> licenseeParts(const Tag& tag, std::span<const uint8_t> table);

// One table of a font: its tag and its bytes.
struct TableView {
  Tag tag{};
  std::span<const uint8_t> bytes;
};

struct TableSum {
  Tag tag{};
  uint32_t length = 0;
  Digest sha256{};
  bool operator==(const TableSum&) const = default;
};

// The `name` table's content apart from the serial: its format, its records' IDs in order and
// the strings they point to, name ID 13's left out (and for format 1 its language tags), so
// that a serial of another length, which moves the strings stored after it, sums alike.
// Empty when a record or string lies outside the table or the hash failed.
std::optional<Digest> nameContentSum(std::span<const uint8_t> table);

// The masked SHA-256 of one table fed as its bytes become final (advance), so that a table can
// be hashed while it is being built; tableSum in one go.
class MaskedHasher {
 public:
  MaskedHasher(const Tag& tag, std::span<const uint8_t> table);
  // Hashes the bytes from where the last call stopped up to `upTo` (at most the table's end).
  void advance(uint64_t upTo);
  // The digest of the whole table; empty when the library failed.
  std::optional<Digest> finish();

 private:
  std::span<const uint8_t> m_table;
  std::vector<TableRange> m_parts;  // ascending, disjoint
  Sha256 m_hash;
  uint64_t m_pos = 0;
  size_t m_part = 0;  // the first part not wholly behind m_pos
};

// The table's sum: the SHA-256 of its bytes, the licensee's parts hashed as zero bytes. Empty
// when the table is longer than 32 bits can say or the hash failed. One pass over the bytes,
// no copy of them.
std::optional<TableSum> tableSum(const Tag& tag, std::span<const uint8_t> table);

using sfnt::tagText;

}  // namespace manifest
