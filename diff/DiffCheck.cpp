#include "diff/DiffCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ByteReader.h"
#include "sfnt/Tables.h"

namespace diff {

namespace {

// Copies exactly four bytes, so the name need not be NUL-terminated.
sfnt::Tag tagOf(const _UPDATE_TAG_TABLE& t) {
  sfnt::Tag tag{};
  std::memcpy(tag.data(), t.name, 4);
  return tag;
}

std::string quoted(const sfnt::Tag& tag) { return "'" + sfnt::tagText(tag) + "'"; }

// Collects refusals; in first-only mode it stops taking them after the first.
class Findings {
 public:
  explicit Findings(bool all) : m_all(all) {}
  // False once the caller is to stop.
  bool add(Rule rule, std::optional<sfnt::Tag> tag, std::optional<uint32_t> record, std::string text) {
    m_refusals.push_back({rule, tag, record, std::move(text)});
    return m_all;
  }
  // For the places that ignore what add returned; stays false in listing mode, however many
  // refusals are held.
  bool done() const { return !m_all && !m_refusals.empty(); }
  Refusals take() { return std::move(m_refusals); }

 private:
  bool m_all;
  Refusals m_refusals;
};

// The records of one entry against its revised table and, when known, its installed table.
// False once the caller is to stop.
bool checkRecords(const SabunTagObject& entry, const std::optional<uint64_t>& installedLength, Findings& f) {
  const _UPDATE_TAG_TABLE t = entry.getUpdateTagTable();
  const sfnt::Tag tag = tagOf(t);
  const auto& copies = entry.oldCopies();
  // k restarts at 0 for the inserts below, so a record number in a refusal means something only
  // together with its rule.
  for (uint32_t k = 0; k < copies.size(); ++k) {
    const _oldFontStruct c = copies[k].getOldFontStruct();
    // The source side can be checked only when the installed length is known. For example,
    // src_offset 90 with src_length 20 ends at 110 and is refused against a table of 100 bytes.
    if (installedLength && !platform::rangeFits(c.src_offset, c.src_length, *installedLength) &&
        !f.add(Rule::CopyInsideInstalled, tag, k,
               "a copy record (" + std::to_string(c.src_offset) + " + " +
                   std::to_string(c.src_length) + ") reaches beyond the installed table of " +
                   std::to_string(*installedLength) + " bytes"))
      return false;
    // A copy has a single length, so src_length also bounds the bytes written at dst_offset.
    if (!platform::rangeFits(c.dst_offset, c.src_length, t.up_datalength)) {
      if (!f.add(Rule::CopyInsideRevised, tag, k, "a copy record reaches beyond the revised table")) return false;
      if (!installedLength) break;  // the diff alone: one finding per table
    }
  }
  const auto& inserts = entry.newCopies();
  for (uint32_t k = 0; k < inserts.size(); ++k) {
    const _newFontStruct n = inserts[k].getNewStructFont();
    if (!platform::rangeFits(n.offset, n.length, t.up_datalength)) {
      if (!f.add(Rule::InsertInsideRevised, tag, k, "an insert record reaches beyond the revised table")) return false;
      // Leaves only this loop, as the break among the copies does, so a table checked without the
      // installed font can still give one finding for its copies and one for its inserts.
      if (!installedLength) break;
    }
  }
  return true;
}

Refusals check(const MakeSabunData& diff, const sfnt::Directory* installed, bool all) {
  Findings f(all);
  const _UPDATE_HEADER header = diff.getUpdateHeader();
  const size_t count = diff.entryCount();
  const auto stop = [&] { return f.done(); };

  if (installed != nullptr && (header.tagNum != installed->tables.size() || count != installed->tables.size())) {
    f.add(Rule::EntryCount, std::nullopt, std::nullopt,
          "the diff has " + std::to_string(header.tagNum) + " tables, the installed font " +
              std::to_string(installed->tables.size()));
  } else if (count != header.tagNum) {
    f.add(Rule::EntryCount, std::nullopt, std::nullopt, "tagNum differs from the number of entries");
  }
  if (stop()) return f.take();
  const uint64_t directoryEnd = kSfntHeaderSize + uint64_t{header.tagNum} * kTableRecordSize;
  if (directoryEnd > header.font_length)
    f.add(Rule::DirectoryInside, std::nullopt, std::nullopt,
          "the revised directory (" + std::to_string(directoryEnd) + " bytes) does not fit font_length " +
              std::to_string(header.font_length));
  if (stop()) return f.take();

  // Installed tables by tag: a font with a tag twice cannot be matched.
  std::vector<std::pair<sfnt::Tag, size_t>> byTag;
  if (installed != nullptr) {
    for (size_t i = 0; i < installed->tables.size(); ++i) byTag.emplace_back(installed->tables[i].tag, i);
    std::sort(byTag.begin(), byTag.end());
    for (size_t i = 1; i < byTag.size(); ++i)
      if (byTag[i].first == byTag[i - 1].first &&
          !f.add(Rule::TagOnce, byTag[i].first, std::nullopt, "the installed font has this table twice"))
        return f.take();
  }
  std::vector<bool> used(byTag.size(), false);
  std::vector<int> atPosition(256, 0);

  struct Extent {
    uint64_t begin, end;
    std::string what;
  };
  std::vector<Extent> extents = {{0, directoryEnd, "the directory"}};
  // With the installed font the entries are taken by revised position, as the build does;
  // alone, in file order.
  for (size_t i = 0; i < count; ++i) {
    const SabunTagObject* entry = installed != nullptr ? diff.getSabunTagTableNum(static_cast<int32_t>(i)) : diff.entryAt(i);
    if (entry == nullptr) {
      f.add(Rule::PositionOnce, std::nullopt, std::nullopt, "no entry has tablePos " + std::to_string(i));
      if (stop()) return f.take();
      continue;
    }
    const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
    const sfnt::Tag tag = tagOf(t);
    const std::string name = quoted(tag);  // for the overlap text
    std::optional<uint64_t> installedLength;
    if (installed == nullptr) {
      if (!sfnt::isKnownTag(tag) &&
          !f.add(Rule::KnownTag, tag, std::nullopt, "not one of the 17 tables the application accepts"))
        return f.take();
      for (size_t j = 0; j < i; ++j) {
        if (tagOf(diff.entryAt(j)->getUpdateTagTable()) == tag) {
          if (!f.add(Rule::TagOnce, tag, std::nullopt, "the diff has two entries for it")) return f.take();
          break;
        }
      }
      if (t.tablePos >= count &&
          !f.add(Rule::PositionOnce, tag, std::nullopt,
                 "tablePos " + std::to_string(t.tablePos) + " is not below tagNum"))
        return f.take();
      if (++atPosition[t.tablePos] == 2 &&
          !f.add(Rule::PositionOnce, tag, std::nullopt, "two entries have tablePos " + std::to_string(t.tablePos)))
        return f.take();
    } else {
      auto it = std::lower_bound(byTag.begin(), byTag.end(), std::make_pair(tag, size_t{0}));
      if (it == byTag.end() || it->first != tag) {
        f.add(Rule::TagInFont, tag, std::nullopt, "the installed font has no such table");
        if (stop()) return f.take();
        continue;
      }
      const size_t slot = static_cast<size_t>(it - byTag.begin());
      if (used[slot] && !f.add(Rule::TagOnce, tag, std::nullopt, "the diff has two entries for it")) return f.take();
      used[slot] = true;
      installedLength = installed->tables[it->second].length;
    }
    if (entry->isUpdateFlag()) {
      if (!checkRecords(*entry, installedLength, f)) return f.take();
    } else if (installedLength && *installedLength != t.up_datalength &&
               !f.add(Rule::UnchangedLength, tag, std::nullopt,
                      "the unchanged table is " + std::to_string(*installedLength) + " bytes, the diff says " +
                          std::to_string(t.up_datalength))) {
      return f.take();
    }
    // Every known table has a header of its own; an empty table record makes a malformed font.
    if (t.up_datalength == 0 && !f.add(Rule::TableNotEmpty, tag, std::nullopt, "the revised table is empty"))
      return f.take();
    if (!platform::rangeFits(t.up_dataOffset, t.up_datalength, header.font_length) &&
        !f.add(Rule::TableInsideFont, tag, std::nullopt, "the revised table lies beyond font_length"))
      return f.take();
    if (t.up_dataOffset % 4 != 0 &&
        !f.add(Rule::TableAligned, tag, std::nullopt,
               "the revised table does not start on a 4-byte boundary"))
      return f.take();
    extents.push_back({t.up_dataOffset, (uint64_t{t.up_dataOffset} + t.up_datalength + 3) / 4 * 4, name});
  }
  // The directory and the tables, each with its padding (a table's checksum counts its
  // padding as zero bytes), lie apart. Each against the extent reaching furthest so far: an
  // empty table, which holds no bytes, stands between no two others.
  std::stable_sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  size_t furthest = 0;
  for (size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].end <= extents[i].begin) continue;
    if (extents[i].begin < extents[furthest].end &&
        !f.add(Rule::TablesApart, std::nullopt, std::nullopt,
               extents[i].what + " overlaps " + extents[furthest].what + " in the revised font"))
      return f.take();
    if (extents[i].end > extents[furthest].end) furthest = i;
  }
  if (std::optional<Refusal> length = fontLengthRefusal(diff)) f.add(length->rule, std::nullopt, std::nullopt, length->text);
  return f.take();
}

}  // namespace

std::optional<Refusal> fontLengthRefusal(const MakeSabunData& diff) {
  const uint64_t revisedEnd = diff.revisedFontEnd();
  const uint32_t fontLength = diff.getUpdateHeader().font_length;
  // Both conditions must hold. If the length is wrong and also too large, the text reports the
  // mismatch; the size limit is named only when the two lengths agree.
  if (fontLength == revisedEnd && revisedEnd <= kMaxFontLength) return std::nullopt;
  return Refusal{Rule::FontLength, std::nullopt, std::nullopt,
                 "font_length " + std::to_string(fontLength) +
                     (fontLength != revisedEnd ? " is not where the tag table's last table ends, padded (" +
                                                     std::to_string(revisedEnd) + ")"
                                               : " is beyond the largest font built")};
}

std::optional<Refusal> firstRefusal(const MakeSabunData& diff, const sfnt::Directory& installed) {
  Refusals found = check(diff, &installed, false);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// A null `installed` is allowed and limits the check to what the diff alone can show.
Refusals allRefusals(const MakeSabunData& diff, const sfnt::Directory* installed) {
  return check(diff, installed, true);
}

}  // namespace diff
