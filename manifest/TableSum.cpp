#include "manifest/TableSum.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "platform/ByteReader.h"
#include "sfnt/NameTable.h"

namespace manifest {

namespace {

using sfnt::head::kCheckSumAdjustmentOffset;
constexpr uint32_t kCheckSumAdjustmentSize = sfnt::head::kFieldSize;

// The strings of every name ID 13 record that lie inside the table.
void serialStrings(std::span<const uint8_t> table, std::vector<TableRange>* out) {
  sfnt::NameTable names;
  if (!sfnt::readNameTable(table, &names, nullptr, true)) return;
  for (const sfnt::NameRecord& n : names.records)
    if (n.nameID == sfnt::name::kNameIdSerial && n.length > 0 && n.stringInside)
      out->push_back({static_cast<uint32_t>(n.tableOffset), n.length});
}

void hashU16(Sha256& hash, uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  hash.update(bytes);
}

// Length and bytes of the string at `at` of the table, false when it lies outside.
bool hashString(Sha256& hash, std::span<const uint8_t> table, uint64_t at, uint16_t length) {
  std::span<const uint8_t> text;
  if (!platform::ByteReader(table).sub(at, length, &text)) return false;
  hashU16(hash, length);
  hash.update(text);
  return true;
}

// name format 1: the language-tag count after the records, then its records (length, offset).
constexpr uint16_t kNameFormatWithLanguageTags = 1;

}  // namespace

std::optional<Digest> nameContentSum(std::span<const uint8_t> table) {
  sfnt::NameTable names;
  if (!sfnt::readNameTable(table, &names)) return std::nullopt;
  Sha256 hash;
  hashU16(hash, names.format);
  hashU16(hash, names.count);
  for (const sfnt::NameRecord& n : names.records) {
    for (uint16_t id : {n.platformID, n.encodingID, n.languageID, n.nameID}) hashU16(hash, id);
    if (n.nameID != sfnt::name::kNameIdSerial && !hashString(hash, table, n.tableOffset, n.length))
      return std::nullopt;
  }
  if (names.format == kNameFormatWithLanguageTags) {
    platform::ByteReader r(table);
    uint16_t tags = 0;
    if (!r.seek(names.recordsEnd()) || !r.readU16(&tags)) return std::nullopt;
    hashU16(hash, tags);
    for (uint32_t k = 0; k < tags; ++k) {
      uint16_t length = 0, offset = 0;
      if (!r.readU16(&length) || !r.readU16(&offset) ||
          !hashString(hash, table, uint64_t{names.stringOffset} + offset, length))
        return std::nullopt;
    }
  }
  return hash.finish();
}

std::vector<TableRange> licenseeParts(const Tag& tag, std::span<const uint8_t> table) {
  std::vector<TableRange> parts;
  if (tag == sfnt::kNameTag) {
    serialStrings(table, &parts);
  } else if (tag == sfnt::kHeadTag &&
             platform::rangeFits(kCheckSumAdjustmentOffset, kCheckSumAdjustmentSize, table.size())) {
    parts.push_back({kCheckSumAdjustmentOffset, kCheckSumAdjustmentSize});
  }
  // Records may share or overlap their strings: one ascending list of disjoint ranges.
  std::sort(parts.begin(), parts.end(), [](const TableRange& a, const TableRange& b) { return a.offset < b.offset; });
  std::vector<TableRange> merged;
  for (const TableRange& p : parts) {
    if (!merged.empty() && p.offset <= uint64_t{merged.back().offset} + merged.back().length) {
      const uint64_t end = std::max(uint64_t{merged.back().offset} + merged.back().length, uint64_t{p.offset} + p.length);
      merged.back().length = static_cast<uint32_t>(end - merged.back().offset);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

namespace {

// The masked bytes [begin, end) of the table, hashed on their own.
std::optional<Digest> blockDigest(std::span<const uint8_t> table, std::span<const TableRange> parts, uint64_t begin,
                                  uint64_t end) {
  Sha256 hash;
  uint64_t pos = begin;
  for (const TableRange& part : parts) {
    const uint64_t from = std::max<uint64_t>(part.offset, begin);
    const uint64_t to = std::min<uint64_t>(uint64_t{part.offset} + part.length, end);
    if (from >= to) continue;
    hash.update(table.subspan(pos, from - pos));
    hash.updateZeros(to - from);
    pos = to;
  }
  hash.update(table.subspan(pos, end - pos));
  return hash.finish();
}

// Threads that hash the blocks of one large table.
constexpr size_t kMaxHashThreads = 8;

}  // namespace

std::optional<TableSum> tableSum(const Tag& tag, std::span<const uint8_t> table) {
  if (table.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  const std::vector<TableRange> parts = licenseeParts(tag, table);
  const size_t blocks = (table.size() + kSumBlockSize - 1) / kSumBlockSize;
  std::vector<std::optional<Digest>> digests(std::max<size_t>(blocks, 1));
  auto hashBlocks = [&](size_t first, size_t step) {
    for (size_t b = first; b < digests.size(); b += step)
      digests[b] = blockDigest(table, parts, uint64_t{b} * kSumBlockSize,
                               std::min<uint64_t>(uint64_t{b + 1} * kSumBlockSize, table.size()));
  };
  // The blocks are independent: a large table is hashed on several threads, each taking
  // every n-th block; where no thread can be started, its blocks are hashed here.
  const size_t threads = std::min({digests.size(), kMaxHashThreads, size_t{std::max(1u, std::thread::hardware_concurrency())}});
  {
    std::vector<std::jthread> workers;
    for (size_t t = 1; t < threads; ++t) {
      try {
        workers.emplace_back(hashBlocks, t, threads);
      } catch (const std::system_error&) {
        hashBlocks(t, threads);
      } catch (const std::bad_alloc&) {
        hashBlocks(t, threads);
      }
    }
    hashBlocks(0, threads);
  }
  Sha256 list;
  const uint8_t length[8] = {0, 0, 0, 0, static_cast<uint8_t>(table.size() >> 24), static_cast<uint8_t>(table.size() >> 16),
                             static_cast<uint8_t>(table.size() >> 8), static_cast<uint8_t>(table.size())};
  list.update(length);
  for (const std::optional<Digest>& d : digests) {
    if (!d) return std::nullopt;
    list.update(*d);
  }
  std::optional<Digest> digest = list.finish();
  if (!digest) return std::nullopt;
  return TableSum{tag, static_cast<uint32_t>(table.size()), *digest};
}

}  // namespace manifest
