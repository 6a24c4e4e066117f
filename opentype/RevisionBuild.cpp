#include "opentype/RevisionBuild.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "diff/DiffCheck.h"
#include "manifest/ManifestCheck.h"
#include "platform/ByteReader.h"
#include "platform/HugePages.h"
#include "platform/NoMemory.h"
#include "platform/StandbyThread.h"
#include "platform/Watermark.h"
#include "sfnt/Checksum.h"
#include "sfnt/NameTable.h"
#include "sfnt/Tables.h"

namespace revision {

namespace {

using platform::Watermark;

using sfnt::name::kNameIdSerial;

// The revised image's directory (it is the installed font's offset table with the diff's
// records), with the one table asked for.
bool revisedTable(std::span<const uint8_t> image, const sfnt::Tag& tag, sfnt::Directory* directory, size_t* index) {
  if (!sfnt::readDirectory(image, directory)) return false;
  const std::optional<size_t> found = directory->indexOf(tag);
  if (!found) return false;
  *index = *found;
  return true;
}

}  // namespace

bool readInstalledFont(std::span<const uint8_t> bytes, sfnt::Directory* out) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  sfnt::Directory d;
  if (!sfnt::readDirectory(bytes, &d) || !d.isCff()) return false;
  for (const sfnt::TableRecord& record : d.tables)
    if (!sfnt::isKnownTag(record.tag)) return false;
  *out = std::move(d);
  return true;
}

std::string serialTooLong(size_t length) {
  return "is " + std::to_string(length) + " bytes; the application refuses serials longer than " +
         std::to_string(kSerialFieldSize);
}

namespace {

constexpr char kSerialMissing[] = "lacks the Macintosh or the Windows serial record (name ID 13)";

// Why takeSerials took no serial from `names`: a record missing, else the first one that does
// not fit its field or lies outside the table.
std::string serialRefusal(const sfnt::NameTable& names) {
  const sfnt::NameRecord* mac = names.macintoshSerial();
  const sfnt::NameRecord* win = names.windowsSerial();
  if (mac == nullptr || win == nullptr) return kSerialMissing;
  for (const sfnt::NameRecord* r : {mac, win}) {
    const std::string which = r == mac ? "Macintosh" : "Windows";
    if (r->length > kSerialFieldSize) return "its " + which + " serial record (name ID 13) " + serialTooLong(r->length);
    if (!r->stringInside) return "the string of its " + which + " serial record (name ID 13) lies outside the name table";
  }
  return kSerialMissing;
}

}  // namespace

bool takeSerials(const sfnt::Directory& installed, SerialField* macintosh, SerialField* windows, std::string* why) {
  macintosh->fill(0);
  windows->fill(0);
  const sfnt::TableRecord* record = installed.find(sfnt::kNameTag);
  sfnt::NameTable names;
  if (record == nullptr || !sfnt::readNameTable(installed.data(*record), &names) || names.count == 0) {
    if (why != nullptr) *why = kSerialMissing;
    return false;
  }
  const auto refused = [&] {
    if (why != nullptr) *why = serialRefusal(names);
    return false;
  };
  bool found = true;
  for (auto [serial, field] : {std::pair{names.macintoshSerial(), macintosh}, std::pair{names.windowsSerial(), windows}}) {
    // A serial that does not fit its field, or lies outside the table, is refused.
    if (serial == nullptr) {
      found = false;
      continue;
    }
    if (serial->length > kSerialFieldSize || !serial->stringInside) return refused();
    const auto text = names.string(*serial);
    std::copy(text.begin(), text.end(), field->begin());
  }
  return found || refused();
}

namespace {

// Bytes between two reports of how far a table is final: few wake-ups of its hasher.
constexpr uint64_t kFinalStep = uint64_t{256} << 10;

// Whether the records' destinations each ascend without sharing a byte (copies among
// themselves, inserts among themselves): then each insert can be applied as soon as every
// copy that starts before its end is, which is the same as copies first, inserts over them.
template <class Records, class Range>
bool ascendingApart(const Records& records, Range range) {
  uint64_t end = 0;
  for (const auto& r : records) {
    const auto [begin, length] = range(r);
    if (begin < end) return false;
    end = uint64_t{begin} + length;
  }
  return true;
}

std::pair<uint64_t, uint64_t> copyRange(const OldTagObject& c) {
  return {c.getOldFontStruct().dst_offset, c.getOldFontStruct().src_length};
}
std::pair<uint64_t, uint64_t> insertRange(const NewTagObject& n) {
  return {n.getNewStructFont().offset, n.getNewStructFont().length};
}

}  // namespace

bool buildTable(std::span<const uint8_t> installedTable, const sfnt::Tag& tag, const SabunTagObject& entry,
                std::span<uint8_t> table, sfnt::TableRecord* revised, const std::function<void(uint64_t)>& finalUpTo,
                const std::function<void(uint64_t)>& usedUpTo, const std::function<bool(uint64_t)>& sourceFinal) {
  const _UPDATE_TAG_TABLE t = entry.getUpdateTagTable();
  if (table.size() != t.up_datalength) return false;
  uint64_t told = 0;
  auto tell = [&](uint64_t upTo) {
    if (finalUpTo && upTo >= told + kFinalStep) finalUpTo(told = upTo);
  };
  if (entry.isUpdateFlag()) {
    // Every record is tested against both tables before anything is copied.
    for (const OldTagObject& copy : entry.oldCopies()) {
      const _oldFontStruct c = copy.getOldFontStruct();
      if (!platform::rangeFits(c.src_offset, c.src_length, installedTable.size()) ||
          !platform::rangeFits(c.dst_offset, c.src_length, table.size()))
        return false;
    }
    for (const NewTagObject& insert : entry.newCopies()) {
      const _newFontStruct n = insert.getNewStructFont();
      if (!platform::rangeFits(n.offset, n.length, table.size())) return false;
    }
    auto copyOne = [&](const _oldFontStruct& c) {
      if (c.src_length == 0) return true;
      if (sourceFinal && !sourceFinal(uint64_t{c.src_offset} + c.src_length)) return false;
      std::memmove(table.data() + c.dst_offset, installedTable.data() + c.src_offset, c.src_length);
      return true;
    };
    auto insertOne = [&](const NewTagObject& insert) {
      const _newFontStruct n = insert.getNewStructFont();
      if (n.length != 0) std::memcpy(table.data() + n.offset, insert.getData().data(), n.length);
    };
    const std::vector<OldTagObject>& copies = entry.oldCopies();
    const std::vector<NewTagObject>& inserts = entry.newCopies();
    // The lowest source of the copies from each one on: the installed bytes below it, and
    // below where the copy under way has come, are not read again. Without the memory for
    // it nothing is handed back before the table is done.
    std::vector<uint32_t> lowestSourceFrom;
    if (usedUpTo) {
      try {
        lowestSourceFrom.resize(copies.size() + 1, UINT32_MAX);
        for (size_t k = copies.size(); k-- > 0;)
          lowestSourceFrom[k] = std::min(lowestSourceFrom[k + 1], copies[k].getOldFontStruct().src_offset);
      } catch (const std::bad_alloc&) {
        lowestSourceFrom.clear();
      }
    }
    if ((finalUpTo || usedUpTo) && ascendingApart(copies, copyRange) && ascendingApart(inserts, insertRange)) {
      // Walked by destination, so that the bytes below the next record still to come are
      // final as the build goes; the bytes between records are zeroed on the way, so that
      // each byte of the table is written once.
      uint64_t covered = 0;  // every byte below is written
      auto zeroUpTo = [&](uint64_t end) {
        if (end > covered) std::memset(table.data() + covered, 0, static_cast<size_t>(end - covered));
        covered = std::max(covered, end);
      };
      size_t j = 0;
      for (size_t i = 0; i <= copies.size(); ++i) {
        const uint64_t nextCopy = i < copies.size() ? copyRange(copies[i]).first : UINT64_MAX;
        for (; j < inserts.size(); ++j) {
          const auto [begin, length] = insertRange(inserts[j]);
          if (begin + length > nextCopy) break;
          zeroUpTo(begin);
          insertOne(inserts[j]);
          covered = std::max(covered, begin + length);
        }
        const uint64_t final =
            std::min({nextCopy, j < inserts.size() ? insertRange(inserts[j]).first : UINT64_MAX, uint64_t{table.size()}});
        zeroUpTo(final);
        tell(final);
        if (i < copies.size()) {
          // In steps, so that a long copy is told final and handed back as it goes.
          const _oldFontStruct c = copies[i].getOldFontStruct();
          for (uint64_t done = 0; done < c.src_length;) {
            const uint64_t n = std::min<uint64_t>(kFinalStep, c.src_length - done);
            if (sourceFinal && !sourceFinal(uint64_t{c.src_offset} + done + n)) return false;
            std::memcpy(table.data() + c.dst_offset + done, installedTable.data() + c.src_offset + done, n);
            done += n;
            const uint64_t reached = uint64_t{c.dst_offset} + done;
            covered = std::max(covered, reached);
            // An insert laid over this copy goes in as soon as the copy has passed its end: no
            // other copy writes there, so the bytes are final without waiting for the copy's end.
            for (; j < inserts.size(); ++j) {
              const auto [begin, length] = insertRange(inserts[j]);
              if (begin + length > reached) break;
              insertOne(inserts[j]);
            }
            const uint64_t nextInsert = j < inserts.size() ? insertRange(inserts[j]).first : UINT64_MAX;
            tell(std::min(reached, nextInsert));
            if (!lowestSourceFrom.empty())
              usedUpTo(std::min<uint64_t>(uint64_t{c.src_offset} + done, lowestSourceFrom[i + 1]));
          }
        }
      }
    } else {
      std::memset(table.data(), 0, table.size());  // where no record writes
      for (const OldTagObject& copy : copies)
        if (!copyOne(copy.getOldFontStruct())) return false;
      for (const NewTagObject& insert : inserts) insertOne(insert);
    }
  } else {
    if (installedTable.size() != t.up_datalength) return false;
    for (uint64_t at = 0; at < installedTable.size(); at += kFinalStep) {
      const uint64_t n = std::min<uint64_t>(kFinalStep, installedTable.size() - at);
      if (sourceFinal && !sourceFinal(at + n)) return false;
      std::memcpy(table.data() + at, installedTable.data() + at, n);
      tell(at + n);
      if (usedUpTo) usedUpTo(at + n);
    }
  }
  if (usedUpTo) usedUpTo(installedTable.size());
  revised->tag = tag;
  revised->offset = t.up_dataOffset;
  revised->length = t.up_datalength;
  revised->checksum = sfnt::tableChecksum(table);
  return true;
}

namespace {

// How far the build may run ahead of the manifest's old side: enough that the new side's
// hash, which follows the build, does not wait for it; little enough that the installed
// bytes the build has passed and the old side has not stay few.
constexpr uint64_t kOldSideLead = uint64_t{1} << 20;

// The installed bytes handed back as the build no longer needs them, so that the installed
// font and the revised image are not both held whole: a table's bytes go once every copy
// still to come starts beyond them and, where the manifest's old side is hashed beside the
// build, once that hash has passed them (the build keeps within kOldSideLead of it).
struct Release {
  std::span<const uint8_t> file;                   // the installed font
  std::span<const manifest::TableView> oldTables;  // the old side's tables, in its order
  const Watermark* oldSide = nullptr;              // how far it has hashed them
};

// Zeroes what neither a table nor the directory covers (the padding after each table), the
// image's buffer not being zeroed beforehand. The checker keeps the tables and the
// directory apart and inside font_length.
void zeroOutsideTables(std::span<uint8_t> image, size_t tables, const MakeSabunData& diff) {
  std::vector<std::pair<uint64_t, uint64_t>> used;
  used.reserve(tables + 1);
  used.emplace_back(0, kSfntHeaderSize + uint64_t{kTableRecordSize} * tables);
  for (size_t i = 0; i < tables; ++i) {
    const _UPDATE_TAG_TABLE t = diff.getSabunTagTableNum(static_cast<int32_t>(i))->getUpdateTagTable();
    used.emplace_back(t.up_dataOffset, uint64_t{t.up_dataOffset} + t.up_datalength);
  }
  std::sort(used.begin(), used.end());
  uint64_t end = 0;
  for (const auto& [begin, stop] : used) {
    if (begin > end) std::memset(image.data() + end, 0, static_cast<size_t>(begin - end));
    end = std::max(end, stop);
  }
  if (image.size() > end) std::memset(image.data() + end, 0, static_cast<size_t>(image.size() - end));
}

// The diff's tables in the order their installed tables lie in the file, so that a build or a
// hash that follows the installed font's read takes each table as it comes in: fonts with CFF
// outlines usually keep BASE, GPOS and GSUB behind the CFF table that they precede by tag. A
// table the installed font lacks comes last (the build refuses it there).
std::vector<size_t> buildOrder(const sfnt::Directory& installed, const MakeSabunData& diff) {
  std::vector<std::pair<uint64_t, size_t>> keyed;
  keyed.reserve(installed.tables.size());
  for (size_t position = 0; position < installed.tables.size(); ++position) {
    const SabunTagObject* entry = diff.getSabunTagTableNum(static_cast<int32_t>(position));
    const sfnt::TableRecord* source = nullptr;
    if (entry != nullptr) {
      sfnt::Tag tag{};
      std::memcpy(tag.data(), entry->getUpdateTagTable().name, 4);
      source = installed.find(tag);
    }
    keyed.emplace_back(source != nullptr ? uint64_t{source->offset} : UINT64_MAX, position);
  }
  std::stable_sort(keyed.begin(), keyed.end());
  std::vector<size_t> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(k.second);
  return order;
}

// Builds every table into its place of `image` (font_length bytes, not zeroed) and writes the
// directory records, table by table in `order` (positions of the diff's tables), publishing
// each finished one to `mark` by its place in that order when a mark is given. The
// checker keeps the tables and the directory apart, so a follower reads no byte still
// being written.
bool assembleInto(const sfnt::Directory& installed, const MakeSabunData& diff, std::span<const size_t> order,
                  std::span<uint8_t> image, Watermark* mark, const Release* release, const Watermark* read) {
  platform::ByteWriter out(image);
  // The installed font's offset table, as it stands.
  if (!out.putBytes(0, installed.bytes.first(kSfntHeaderSize))) return false;
  if (order.size() != installed.tables.size()) return false;
  for (size_t step = 0; step < order.size(); ++step) {
    const int32_t position = static_cast<int32_t>(order[step]);
    const SabunTagObject* entry = diff.getSabunTagTableNum(position);
    if (entry == nullptr) return false;
    const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
    sfnt::Tag tag{};
    std::memcpy(tag.data(), t.name, 4);
    const sfnt::TableRecord* source = installed.find(tag);
    sfnt::TableRecord revised;
    std::function<void(uint64_t)> finalUpTo;
    if (mark != nullptr)
      finalUpTo = [mark, step](uint64_t bytes) { mark->publish(Watermark::at(step, bytes)); };
    std::function<void(uint64_t)> usedUpTo;
    // The name and head tables are read again once the build is over (the licensee's serials,
    // the identification by full name and version) and are a few kilobytes: they stay.
    const bool readAfter = tag == sfnt::kNameTag || tag == sfnt::kHeadTag;
    if (release != nullptr && source != nullptr && !readAfter) {
      size_t oldPosition = 0;
      while (oldPosition < release->oldTables.size() && release->oldTables[oldPosition].tag != tag) ++oldPosition;
      const bool hashed = release->oldSide != nullptr && oldPosition < release->oldTables.size();
      usedUpTo = [release, hashed, oldPosition, begin = uint64_t{source->offset}, length = uint64_t{source->length},
                  released = uint64_t{0}](uint64_t upTo) mutable {
        const bool done = upTo >= length;
        if (hashed) {
          // Within a table larger than kOldSideLead the build keeps that close to the old
          // side's hash; anywhere else it never waits for it. Only what the hash has passed
          // goes.
          if (upTo > kOldSideLead) release->oldSide->waitFor(Watermark::at(oldPosition, upTo - kOldSideLead));
          const uint64_t mark = release->oldSide->current();
          if (mark < Watermark::at(oldPosition + 1, 0))
            upTo = std::min(upTo, mark > Watermark::at(oldPosition, 0) ? mark - Watermark::at(oldPosition, 0) : 0);
        }
        if (done && upTo >= length && released < length) {
          // The whole table goes, the parts of units it shares with its neighbours by pages.
          platform::releaseWholeUnits(release->file.data() + begin, static_cast<size_t>(length), platform::pageSize());
          released = length;
          return;
        }
        if (upTo <= released) return;
        platform::releaseWholeUnits(release->file.data() + begin + released, static_cast<size_t>(upTo - released));
        // What lies before the next whole unit is released with it next time.
        const uintptr_t at = reinterpret_cast<uintptr_t>(release->file.data() + begin + released);
        const uintptr_t unitEnd = (reinterpret_cast<uintptr_t>(release->file.data() + begin + upTo)) &
                                  ~(platform::kHugePageSize - 1);
        if (unitEnd > at) released += unitEnd - at;
      };
    }
    std::function<bool(uint64_t)> sourceFinal;
    if (read != nullptr && source != nullptr)
      sourceFinal = [read, start = uint64_t{source->offset}](uint64_t end) { return read->waitFor(start + end); };
    if (source == nullptr || !platform::rangeFits(t.up_dataOffset, t.up_datalength, image.size()) ||
        !buildTable(installed.data(*source), tag, *entry, image.subspan(t.up_dataOffset, t.up_datalength), &revised,
                    finalUpTo, usedUpTo, sourceFinal))
      return false;
    if (mark != nullptr) mark->publish(Watermark::at(step + 1, 0));
    const uint64_t at = kSfntHeaderSize + uint64_t{kTableRecordSize} * static_cast<uint64_t>(position);
    if (!out.putBytes(at, revised.tag) || !out.putU32(at + 4, revised.checksum) || !out.putU32(at + 8, revised.offset) ||
        !out.putU32(at + 12, revised.length))
      return false;
  }
  zeroOutsideTables(image, installed.tables.size(), diff);
  return true;
}

// The font-sized buffer of the revised image, not zeroed: the assembly writes every byte
// once, each table's in its place as it is built, so that the new side's hasher starts with
// the build instead of after a memset of the whole image; a font-sized buffer faults far
// less on huge pages. Throws bad_alloc.
platform::ByteBuffer imageBuffer(const MakeSabunData& diff) {
  const _UPDATE_HEADER header = diff.getUpdateHeader();
  platform::ByteBuffer bytes;
  platform::reserveOnHugePages(bytes, header.font_length);
  bytes.resize(header.font_length);
  return bytes;
}

}  // namespace

std::optional<platform::ByteBuffer> assembleImage(const sfnt::Directory& installed, const MakeSabunData& diff) {
  platform::ByteBuffer bytes = imageBuffer(diff);
  if (!assembleInto(installed, diff, buildOrder(installed, diff), bytes, nullptr, nullptr, nullptr)) return std::nullopt;
  return bytes;
}

bool hasNameTable(std::span<const uint8_t> image) {
  sfnt::Directory d;
  size_t index = 0;
  return revisedTable(image, sfnt::kNameTag, &d, &index);
}

bool hasHeadTable(std::span<const uint8_t> image) {
  sfnt::Directory d;
  size_t index = 0;
  return revisedTable(image, sfnt::kHeadTag, &d, &index) && d.tables[index].length >= sfnt::head::kMinimumLength;
}

bool writeSerials(std::span<uint8_t> image, const SerialField& macintosh, const SerialField& windows) {
  sfnt::Directory d;
  size_t index = 0;
  if (!revisedTable(image, sfnt::kNameTag, &d, &index)) return false;
  const sfnt::TableRecord record = d.tables[index];
  sfnt::NameTable names;
  if (!sfnt::readNameTable(d.data(record), &names)) return false;
  // Every record to rewrite is tested before the first byte changes: a string laid over the
  // header or the records (the language-tag ones too) would rewrite the records still to be
  // read (and leave a broken table), and one sharing bytes with another string would rewrite
  // that one too.
  const uint64_t structureEnd = sfnt::structureEnd(names);
  for (const sfnt::NameRecord& r : names.records) {
    if (r.nameID != kNameIdSerial) continue;
    if (r.length > kSerialFieldSize || !r.stringInside || (r.length != 0 && r.tableOffset < structureEnd))
      return false;
  }
  if (sfnt::serialSharesStorage(names)) return false;
  for (const sfnt::NameRecord& r : names.records) {
    if (r.nameID != kNameIdSerial) continue;
    const SerialField& serial = r.platformID == sfnt::name::kPlatformMacintosh ? macintosh : windows;
    std::memcpy(image.data() + record.offset + r.tableOffset, serial.data(), r.length);
  }
  return sfnt::renewRecordChecksum(image, index);
}

std::vector<manifest::TableView> manifestTables(manifest::Side side, const MakeSabunData& diff,
                                                const sfnt::Directory& installed, std::span<const uint8_t> image) {
  std::vector<manifest::TableView> tables;
  tables.reserve(diff.entryCount());
  for (size_t i = 0; i < diff.entryCount(); ++i) {
    const SabunTagObject* entry = diff.entryAt(i);
    const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
    manifest::TableView view;
    std::memcpy(view.tag.data(), t.name, 4);
    if (side == manifest::Side::New) {
      view.bytes = image.subspan(t.up_dataOffset, t.up_datalength);
    } else if (entry->isUpdateFlag() && entry->oldCopies().empty()) {
      continue;  // carried whole in insert records: no byte of the installed table is used
    } else if (const sfnt::TableRecord* record = installed.find(view.tag); record != nullptr) {
      view.bytes = installed.data(*record);
    } else {
      continue;  // no such installed table: the diff's fit refuses it
    }
    tables.push_back(view);
  }
  return tables;
}

namespace {

// A job run beside the caller's work: on the standby thread when one is given and started,
// else on a thread of its own. started() false: neither could start, the caller does the
// job itself with runHere(). Joined on every return. Memory running out in the job ends the
// job, not the process; outOfMemory() then tells its answer is missing, so that no caller
// takes the answer left unset for "nothing found".
class SideThread {
 public:
  template <class Job>
  SideThread(Job job, platform::StandbyThread* standby) {
    auto guarded = [this, job]() mutable { runHere(job); };
    if (standby != nullptr && standby->started()) {
      m_standby = standby;
      standby->run(std::move(guarded));
      return;
    }
    try {
      m_thread = std::jthread(std::move(guarded));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  ~SideThread() { join(); }

  bool started() const { return m_standby != nullptr || m_thread.joinable(); }
  void join() {
    if (m_standby != nullptr) m_standby->wait();
    if (m_thread.joinable()) m_thread.join();
  }
  template <class Job>
  void runHere(Job& job) {
    if (!platform::ranWithMemory(job)) m_outOfMemory = true;
  }
  // Once joined.
  bool outOfMemory() const { return m_outOfMemory; }

 private:
  platform::StandbyThread* m_standby = nullptr;
  bool m_outOfMemory = false;  // written by the job, read once it is joined
  std::jthread m_thread;
};

// One check run beside the caller's work, its answer taken with result(); where no thread can
// be started it runs in place.
class OnTheSide {
 public:
  template <class Check>
  OnTheSide(Check check, platform::StandbyThread* standby)
      : m_side([this, check] { m_result = check(); }, standby) {
    if (m_side.started()) return;
    auto here = [this, &check] { m_result = check(); };
    m_side.runHere(here);
  }
  // No mismatch means none found only where the check did not run out of memory.
  std::optional<manifest::Mismatch> result() {
    m_side.join();
    return m_result;
  }
  bool outOfMemory() {
    m_side.join();
    return m_side.outOfMemory();
  }

 private:
  std::optional<manifest::Mismatch> m_result;  // before the thread, which writes it
  SideThread m_side;
};

bool patchedLater(const manifest::TableView& v) { return v.tag == sfnt::kNameTag || v.tag == sfnt::kHeadTag; }

// The new side's tables that are final once built (all but name and head, which the serial
// and the checksums change), each hashed as soon as the build publishes it, on a thread of
// its own: the hash finishes just after the build. Where no thread can be started, they are
// hashed here once the build is done (result()). Joined on every return.
class NewSideFollower {
 public:
  NewSideFollower(const manifest::Manifest& sums, const MakeSabunData& diff, std::span<const uint8_t> image,
                  std::span<const size_t> order, platform::StandbyThread* standby)
      : m_sums(sums), m_diff(diff), m_image(image), m_order(order), m_side([this] { run(); }, standby) {}
  NewSideFollower(const NewSideFollower&) = delete;
  NewSideFollower& operator=(const NewSideFollower&) = delete;
  ~NewSideFollower() {
    if (m_side.started()) m_mark.stop();  // the thread joins as it goes
  }

  Watermark* mark() { return &m_mark; }
  // The first final table (in the diff's order) that is not the manifest's; call once the
  // build has finished.
  std::optional<manifest::Mismatch> result() {
    if (m_side.started()) {
      m_side.join();
    } else {
      auto here = [this] { run(); };
      m_side.runHere(here);
    }
    return m_result;
  }
  // After result(): the final tables are unchecked.
  bool outOfMemory() const { return m_side.outOfMemory(); }

 private:
  void run() {
    uint64_t seen = 0;
    // Tables are taken in the build's order; of those that are not the manifest's, the one
    // first in the diff's order is answered, so later ones are no longer hashed.
    size_t firstBad = SIZE_MAX;
    for (size_t step = 0; step < m_order.size(); ++step) {
      const size_t position = m_order[step];
      if (position > firstBad) continue;
      const SabunTagObject* entry = m_diff.getSabunTagTableNum(static_cast<int32_t>(position));
      if (entry == nullptr) return;
      const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
      manifest::Tag tag{};
      std::memcpy(tag.data(), t.name, 4);
      const manifest::TableView view{tag, m_image.subspan(t.up_dataOffset, t.up_datalength)};
      const manifest::TableSum* listed = nullptr;
      if (patchedLater(view)) continue;
      std::optional<manifest::Mismatch> mismatch =
          manifest::compareListing(m_sums, manifest::Side::New, tag, view.bytes.size(), &listed);
      if (mismatch) {
        m_result = mismatch;
        firstBad = position;
        continue;
      }
      // Hashed as far as the build has made it final, up to the table's end.
      manifest::MaskedHasher hash(tag, view.bytes);
      const uint64_t done = Watermark::at(step + 1, 0);
      while (seen < done) {
        if (seen >= Watermark::at(step, 0)) hash.advance(seen - Watermark::at(step, 0));
        seen = m_mark.waitBeyond(seen);
        if (seen == Watermark::kStopped) return;
      }
      if ((mismatch = manifest::compareDigest(manifest::Side::New, *listed, hash.finish()))) {
        m_result = mismatch;
        firstBad = position;
      }
    }
  }

  const manifest::Manifest& m_sums;
  const MakeSabunData& m_diff;
  std::span<const uint8_t> m_image;
  std::span<const size_t> m_order;
  Watermark m_mark;
  std::optional<manifest::Mismatch> m_result;  // before the thread, which writes it
  SideThread m_side;                           // last: started once the rest is ready
};

std::optional<diff::Refusal> asRefusal(const std::optional<manifest::Mismatch>& mismatch) {
  if (!mismatch) return std::nullopt;
  return manifest::refusalOf(*mismatch);
}

}  // namespace

namespace {

// The old side's first mismatch, as firstMismatch finds it in the diff's order (`rank`: each
// table's place in it), telling `progress` how far it has hashed (the table's position in
// `tables`, which come in the file's order, and the bytes of it); stopped on every return. With
// `read`, the installed font (from `file`) is still being read: each piece is hashed once
// it is in (name and head, whose masked parts are found in their content, once whole), and
// nothing is answered when the read stops short (its result is not used then).
std::optional<manifest::Mismatch> oldSideTelling(const manifest::Manifest& sums,
                                                 std::span<const manifest::TableView> tables,
                                                 std::span<const size_t> rank, Watermark& progress,
                                                 const Watermark* read, const uint8_t* file) {
  struct Stop {
    Watermark& mark;
    ~Stop() { mark.publish(Watermark::kStopped); }
  } stop{progress};
  auto readUpTo = [read, file](const manifest::TableView& t, uint64_t end) {
    return read == nullptr || read->waitFor(static_cast<uint64_t>(t.bytes.data() - file) + end);
  };
  // Of the tables that are not the manifest's, the one first in the diff's order is
  // answered; later ones are no longer hashed.
  std::optional<manifest::Mismatch> answer;
  size_t firstBad = SIZE_MAX;
  for (size_t k = 0; k < tables.size(); ++k) {
    const manifest::TableView& t = tables[k];
    const manifest::TableSum* listed = nullptr;
    if (rank[k] > firstBad) continue;
    if (std::optional<manifest::Mismatch> m =
            manifest::compareListing(sums, manifest::Side::Old, t.tag, t.bytes.size(), &listed)) {
      answer = m;
      firstBad = rank[k];
      continue;
    }
    if (patchedLater(t) && !readUpTo(t, t.bytes.size())) return std::nullopt;
    manifest::MaskedHasher hash(t.tag, t.bytes);
    for (uint64_t at = 0; at < t.bytes.size();) {
      at = std::min<uint64_t>(at + kFinalStep, t.bytes.size());
      if (!readUpTo(t, at)) return std::nullopt;
      hash.advance(at);
      progress.publish(Watermark::at(k, at));
    }
    if (std::optional<manifest::Mismatch> m = manifest::compareDigest(manifest::Side::Old, *listed, hash.finish())) {
      answer = m;
      firstBad = rank[k];
    }
    progress.publish(Watermark::at(k + 1, 0));
  }
  return answer;
}

}  // namespace

namespace {

// Memory running out anywhere in the build, its checks included, is answered as the image's
// buffer is when it cannot be had.
CheckedImage noMemoryAnswer() {
  CheckedImage c;
  c.result = UPDATE_ERR_WRITE_FONT;
  return c;
}

CheckedImage assembleCheckedThrowing(const sfnt::Directory& installed, const MakeSabunData& diff,
                                     const manifest::Manifest* sums, InstalledBytes use, const Watermark* read,
                                     SideThreads* sides) {
  CheckedImage c;
  // The old side is answered first, so that a changed installed table is named even where
  // it also breaks a rule of the diff's fit (a table truncated, say).
  // Both sides and the build take the tables in the order they lie in the installed file, so
  // that each follows the read.
  const std::vector<size_t> order = buildOrder(installed, diff);
  std::vector<manifest::TableView> oldTables;
  std::vector<size_t> oldRank;
  if (sums != nullptr) {
    const std::vector<manifest::TableView> listed = manifestTables(manifest::Side::Old, diff, installed, {});
    oldRank.resize(listed.size());
    std::iota(oldRank.begin(), oldRank.end(), size_t{0});
    std::stable_sort(oldRank.begin(), oldRank.end(),
                     [&listed](size_t a, size_t b) { return listed[a].bytes.data() < listed[b].bytes.data(); });
    for (const size_t k : oldRank) oldTables.push_back(listed[k]);
  }
  Watermark oldProgress;
  OnTheSide oldSide(
      [sums, &oldTables, &oldRank, &oldProgress, read,
       file = installed.bytes.data()]() -> std::optional<manifest::Mismatch> {
        if (sums == nullptr) return std::nullopt;
        return oldSideTelling(*sums, oldTables, oldRank, oldProgress, read, file);
      },
      sums != nullptr && sides != nullptr ? sides->oldSide : nullptr);
  const Release release{installed.bytes, oldTables, sums != nullptr ? &oldProgress : nullptr};
  c.refusal = diff::firstRefusal(diff, installed);
  if (c.refusal) {
    if (std::optional<diff::Refusal> old = asRefusal(oldSide.result())) c.refusal = old;
    return c;
  }
  platform::ByteBuffer bytes;
  // A font too large for the memory left is answered, not thrown.
  try {
    bytes = imageBuffer(diff);
  } catch (const std::bad_alloc&) {
    c.refusal = asRefusal(oldSide.result());
    if (!c.refusal) c.result = UPDATE_ERR_WRITE_FONT;
    return c;
  }
  std::optional<NewSideFollower> newSide;
  if (sums != nullptr)
    newSide.emplace(*sums, diff, bytes, order, sides != nullptr ? sides->newSide : nullptr);
  // Installed tables that share bytes (a damaged or crafted copy) are kept whole: handing
  // one back would take bytes that another is still to be built from.
  const bool handBack = use == InstalledBytes::Released && !installed.firstOverlap();
  if (!assembleInto(installed, diff, order, bytes, newSide ? newSide->mark() : nullptr, handBack ? &release : nullptr,
                    read)) {
    newSide.reset();  // stops and joins the follower before the bytes go
    c.refusal = asRefusal(oldSide.result());
    return c;
  }
  if (newSide) {
    c.newMismatch = newSide->result();
    if (newSide->outOfMemory()) return noMemoryAnswer();
  }
  newSide.reset();
  c.refusal = asRefusal(oldSide.result());
  if (c.refusal) return c;
  // The installed copy is unchecked: never passed.
  if (oldSide.outOfMemory()) return noMemoryAnswer();
  c.image = std::move(bytes);
  c.result = UPDATE_SUCCESS;
  return c;
}

}  // namespace

CheckedImage assembleChecked(const sfnt::Directory& installed, const MakeSabunData& diff,
                             const manifest::Manifest* sums, InstalledBytes use, const Watermark* read,
                             SideThreads* sides) {
  return platform::answeringNoMemory(noMemoryAnswer(),
                                     [&] { return assembleCheckedThrowing(installed, diff, sums, use, read, sides); });
}

std::optional<diff::Refusal> newSideRefusal(const CheckedImage& checked, const manifest::Manifest* sums,
                                            const MakeSabunData& diff, std::span<const uint8_t> image) {
  if (sums == nullptr) return std::nullopt;
  if (checked.newMismatch) return asRefusal(checked.newMismatch);
  // The new side's tables are all in the image.
  const std::vector<manifest::TableView> tables = manifestTables(manifest::Side::New, diff, {}, image);
  std::vector<manifest::TableView> patched;
  std::copy_if(tables.begin(), tables.end(), std::back_inserter(patched), patchedLater);
  std::optional<manifest::Mismatch> mismatch = manifest::firstMismatch(*sums, manifest::Side::New, patched);
  if (!mismatch) mismatch = manifest::firstMissing(*sums, manifest::Side::New, tables);
  return asRefusal(mismatch);
}

BuildBesideRead::BuildBesideRead(BuildThreads& threads, const MakeSabunData* diff, const manifest::ManifestFile& sums)
    : m_threads(threads),
      m_diff(diff),
      m_sums(sums.state == manifest::ManifestFile::Loaded ? &sums.manifest : nullptr),
      m_usable(diff != nullptr && sums.state != manifest::ManifestFile::Refused) {}

// The builder's job uses this follower's members and the bytes followed: it ends before they
// go.
BuildBesideRead::~BuildBesideRead() { abandoned(); }

void BuildBesideRead::abandoned() {
  m_read.stop();
  m_threads.builder.wait();
  m_result.reset();
}

void BuildBesideRead::begin(std::span<const uint8_t> buffer) { m_file = buffer; }

void BuildBesideRead::filled(uint64_t bytes) {
  m_read.publish(bytes);
  if (m_tried || bytes < kSfntHeaderSize) return;
  // Begun once the offset table and the whole directory are in.
  const uint64_t numTables = uint64_t{m_file[4]} << 8 | m_file[5];
  if (bytes < kSfntHeaderSize + numTables * kTableRecordSize && bytes < m_file.size()) return;
  m_tried = true;
  if (!m_usable || !m_threads.builder.started() || m_threads.builder.busy() ||
      !readInstalledFont(m_file, &m_directory) || diff::fontLengthRefusal(*m_diff))
    return;
  m_given = true;
  m_threads.builder.run([this] {
    SideThreads sides{m_threads.oldSide.busy() ? nullptr : &m_threads.oldSide,
                      m_threads.newSide.busy() ? nullptr : &m_threads.newSide};
    m_result = assembleChecked(m_directory, *m_diff, m_sums, InstalledBytes::Released, &m_read, &sides);
  });
}

std::optional<CheckedImage> BuildBesideRead::take(std::span<const uint8_t> installed, const MakeSabunData* diff,
                                                  const manifest::Manifest* sums) {
  const bool same = installed.data() == m_file.data() && installed.size() == m_file.size() && diff == m_diff &&
                    sums == m_sums;
  if (!same) m_read.stop();
  m_threads.builder.wait();
  if (!same) return std::nullopt;
  // A build that began and left no answer may have handed bytes back: it is never built
  // again from them.
  if (m_given && !m_result) return noMemoryAnswer();
  return std::exchange(m_result, std::nullopt);
}

Outcome buildRevisedFont(std::span<const uint8_t> installed, const MakeSabunData* diff, bool requireSerial,
                         const manifest::ManifestFile& sums, InstalledBytes use, BuildBesideRead* beside) {
  // Whatever the answer, nothing reads the installed bytes beside the read after this returns.
  struct Over {
    BuildBesideRead* beside;
    ~Over() {
      if (beside != nullptr) beside->abandoned();
    }
  } over{beside};
  Outcome o;
  sfnt::Directory font;
  if (!readInstalledFont(installed, &font)) return o;
  o.loaded = true;
  o.serialFound = takeSerials(font, &o.macintosh, &o.windows, &o.serialProblem);
  if (!o.serialFound && requireSerial) return o;
  o.result = UPDATE_ERR_READ_DIFF;
  if (diff == nullptr) return o;
  o.refusal = diff::fontLengthRefusal(*diff);
  if (!o.refusal && sums.state == manifest::ManifestFile::Refused)
    o.refusal = diff::Refusal{diff::Rule::ManifestReadable, std::nullopt, std::nullopt, sums.reason};
  if (o.refusal) return o;
  const manifest::Manifest* manifest = sums.state == manifest::ManifestFile::Loaded ? &sums.manifest : nullptr;
  std::optional<CheckedImage> early = beside != nullptr ? beside->take(installed, diff, manifest) : std::nullopt;
  CheckedImage checked = early ? std::move(*early) : assembleChecked(font, *diff, manifest, use);
  o.result = checked.result;
  o.refusal = checked.refusal;
  if (checked.result != UPDATE_SUCCESS) return o;
  platform::ByteBuffer& image = checked.image;
  o.result = UPDATE_ERR_READ_FONT;
  if (!writeSerials(image, o.macintosh, o.windows) || !sfnt::setCheckSumAdjustmentFromRecords(image)) return o;
  o.refusal = newSideRefusal(checked, manifest, *diff, image);
  if (o.refusal) {
    o.result = UPDATE_ERR_WRITE_FONT;
    return o;
  }
  o.verifySum = sfnt::sumWholeWordsOfAdjusted(image);
  o.image = std::move(image);
  o.result = UPDATE_SUCCESS;
  return o;
}

}  // namespace revision
