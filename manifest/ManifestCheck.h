#pragma once
// Comparing tables with one side of a manifest: the first table that differs, and why.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "diff/Refusal.h"
#include "manifest/Manifest.h"

namespace manifest {

struct Mismatch {
  enum Kind {
    NotListed,   // the manifest has no entry of this tag on that side
    Missing,     // the manifest lists a table of that side that the font lacks
    Length,      // the table's length differs from the entry's
    Content,     // same length, the masked SHA-256 differs
    HashFailed,  // the table could not be hashed (the library failed)
  };
  Side side = Side::Old;
  Tag tag{};
  Kind kind = Content;
  uint32_t expectedLength = 0;
  uint64_t actualLength = 0;
};

// "table 'GPOS' differs from the manifest's old version (same length, other content)".
std::string describe(const Mismatch& mismatch);
// The same as the reason the update refuses with: manifest-old-version or -new-version, the
// table, and what differs.
diff::Refusal refusalOf(const Mismatch& mismatch);

// The two halves of compareTable, for a table hashed as it is built: whether that side lists
// `tag` with this length (else NotListed or Length; `entry` set when it does), and whether
// the digest (empty: the hash failed) is the entry's.
std::optional<Mismatch> compareListing(const Manifest& manifest, Side side, const Tag& tag, uint64_t length,
                                       const TableSum** entry);
std::optional<Mismatch> compareDigest(Side side, const TableSum& entry, const std::optional<Digest>& digest);

// Whether `table` (of tag `tag`) is the table of that side of the manifest; the hash is taken
// only when the lengths agree.
std::optional<Mismatch> compareTable(const Manifest& manifest, Side side, const Tag& tag,
                                     std::span<const uint8_t> table);

// The first of `tables` that is not that side's table, in the order given. One hash per table.
std::optional<Mismatch> firstMismatch(const Manifest& manifest, Side side, std::span<const TableView> tables);
// The first table of that side that `tables` lacks (nothing is hashed).
std::optional<Mismatch> firstMissing(const Manifest& manifest, Side side, std::span<const TableView> tables);

}  // namespace manifest
