#pragma once
// The integrity manifest that `font-diff make` writes beside a diff file: for every table of
// the old and of the new version of the font, its tag, length and masked SHA-256 (TableSum).
// The update uses it to refuse an installed copy that is not the foundry's old version and a
// revised font that is not the foundry's new version.
//
// Text format, version 2 (ASCII, every line ended by "\n", nothing else allowed):
//   font-diff-sums 2
//   old <number of tables>
//   <tag> <length> <sha256>      one line per table of the old version, in directory order
//   names <sha256>               when the old version has a `name` table: its nameContentSum
//   new <number of tables>
//   <tag> <length> <sha256>      one line per table of the new version, in directory order
//   names <sha256>               likewise for the new version
//   end
// <tag> is the table's four bytes as they stand (printable ASCII, "CFF " with its blank), then
// one blank; <length> is decimal without leading zeros; <sha256> is 64 lower-case hex digits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "manifest/TableSum.h"
#include "platform/FileSystem.h"

namespace manifest {

enum class Side { Old, New };
// "old" or "new".
const char* sideName(Side side);

inline constexpr const char* kMagicLine = "font-diff-sums";
inline constexpr uint32_t kFormatVersion = 2;
// Version 1 summed a table through the SHA-256 of its 1 MiB blocks; its sums cannot be
// checked against the tables' SHA-256, so it is refused with that reason.
inline constexpr uint32_t kBlockSumsVersion = 1;
// The manifest of DIFF.pa is DIFF.pa.sums.
inline constexpr const char* kFileSuffix = ".sums";
// A side has at most as many tables as a diff's tag table; the file is bounded by that.
inline constexpr size_t kMaxTablesPerSide = 255;
inline constexpr size_t kMaxFileSize = 64 * 1024;

struct Manifest {
  std::vector<TableSum> oldTables;
  std::vector<TableSum> newTables;
  // The `name` table's content apart from the serial, when that side has one.
  std::optional<Digest> oldNames;
  std::optional<Digest> newNames;

  const std::vector<TableSum>& tables(Side side) const { return side == Side::Old ? oldTables : newTables; }
  const std::optional<Digest>& names(Side side) const { return side == Side::Old ? oldNames : newNames; }
  // The entry of `tag` on that side, or null.
  const TableSum* find(Side side, const Tag& tag) const;
  bool operator==(const Manifest&) const = default;
};

std::string manifestPathFor(const std::string& diffPath);

// The text of the manifest; empty when the parser would refuse it (a side with more tables
// than the format allows, a tag twice, a tag that is not printable ASCII, a `name` table
// without its content sum or a content sum without one).
std::string writeManifest(const Manifest& manifest);

// The manifest in `text`, or empty with `reason` saying which line breaks which rule.
// Nothing is taken from a text that breaks any rule.
std::optional<Manifest> parseManifest(std::span<const uint8_t> text, std::string* reason);

// The manifest beside a diff, as the update and the inventory see it.
struct ManifestFile {
  enum State {
    Absent,   // no file at the manifest's path: the update runs as without manifests
    Loaded,   // `manifest` holds it
    Refused,  // present but unreadable or malformed; `reason` says why (without the path)
  } state = Absent;
  Manifest manifest;
  std::string reason;
};
ManifestFile loadManifestFor(platform::FileSystem& fs, const std::string& diffPath);
// The manifest of these bytes (the file read): Loaded, or Refused with the parser's reason.
ManifestFile manifestFileOf(std::span<const uint8_t> bytes);

}  // namespace manifest
