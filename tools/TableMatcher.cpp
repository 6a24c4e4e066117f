#include "tools/TableMatcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/HugePages.h"

namespace tools {

namespace {

// Length of the hashed blocks and sampling step of the old table's index: every run of at
// least kBlock + kStep - 1 (31) shared bytes holds one indexed block and is found; shorter
// runs, which barely pay for a copy record between two insert records (12 + 8 bytes of
// records), only where a sample falls into them. Shorter blocks or denser samples made the
// diffs of the benchmark's pairs no smaller (greedy short matches stand in the way of longer
// ones), and a sample every 8 bytes keeps the index at most 0.625 times the old table.
constexpr size_t kBlock = 24;
constexpr size_t kStep = 8;
// Candidates looked at per hash bucket; repetitive data (zero runs, CFF subroutine calls)
// makes long chains, and the first good candidates are as good as the rest.
constexpr size_t kMaxChain = 24;
// A run this long is taken at once, without looking at further candidates.
constexpr size_t kGoodEnough = 4096;
// Zero runs longer than an insert record's header are left uncovered (the builder
// zero-fills), splitting the insert record around them.
constexpr size_t kZeroRunSplit = kInsertRecordCost;

constexpr uint64_t kHashMultiplier = 0x100000001B3ULL;

struct Segment {
  size_t begin = 0;
  size_t end = 0;
};

// Parts of the old table that may be copied: the complement of the unusable ranges.
std::vector<Segment> usableSegments(size_t size, std::span<const ByteRange> unusable) {
  std::vector<ByteRange> sorted(unusable.begin(), unusable.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  std::vector<Segment> out;
  size_t pos = 0;
  for (const ByteRange& r : sorted) {
    size_t begin = std::min<size_t>(r.offset, size);
    size_t end = std::min<size_t>(size_t{r.offset} + r.length, size);
    if (begin > pos) out.push_back({pos, begin});
    pos = std::max(pos, end);
  }
  if (pos < size) out.push_back({pos, size});
  return out;
}

uint64_t hashBlock(const uint8_t* p) {
  uint64_t h = 0;
  for (size_t i = 0; i < kBlock; ++i) h = h * kHashMultiplier + p[i];
  return h;
}

constexpr uint64_t multiplierPower(size_t n) {
  uint64_t r = 1;
  for (size_t i = 0; i < n; ++i) r *= kHashMultiplier;
  return r;
}

// Each byte value times the power of the multiplier that its place in a chunk of kStep bytes
// takes in hashBlock: a chunk's share of a block's hash is then kStep lookups and sums
// rather than kStep multiplications.
using ChunkTerms = std::array<std::array<uint64_t, 256>, kStep>;
constexpr ChunkTerms chunkTerms() {
  ChunkTerms terms{};
  for (size_t i = 0; i < kStep; ++i)
    for (size_t v = 0; v < 256; ++v) terms[i][v] = v * multiplierPower(kStep - 1 - i);
  return terms;
}
constexpr ChunkTerms kChunkTerms = chunkTerms();

// The samples: every block at a multiple of kStep that lies inside one segment, in rising
// position, with its hashBlock value. A block is kBlock / kStep chunks of kStep bytes and its
// hash follows from theirs (the same sum of powers), so each chunk is hashed once and no
// block's hash waits for the previous one's, as a byte-wise rolling hash would.
template <class Visit>
void forEachSample(std::span<const uint8_t> data, const std::vector<Segment>& segments, Visit&& visit) {
  static_assert(kBlock % kStep == 0);
  constexpr size_t kChunks = kBlock / kStep;
  constexpr uint64_t kChunkPower = multiplierPower(kStep);
  auto hashChunk = [&](size_t at) {
    uint64_t h = 0;
    for (size_t i = 0; i < kStep; ++i) h += kChunkTerms[i][data[at + i]];
    return h;
  };
  for (const Segment& s : segments) {
    size_t pos = (s.begin + kStep - 1) / kStep * kStep;
    if (pos + kBlock > s.end) continue;
    uint64_t chunks[kChunks];
    for (size_t c = 0; c + 1 < kChunks; ++c) chunks[c] = hashChunk(pos + c * kStep);
    for (; pos + kBlock <= s.end; pos += kStep) {
      chunks[kChunks - 1] = hashChunk(pos + kBlock - kStep);
      uint64_t h = 0;
      for (size_t c = 0; c < kChunks; ++c) h = h * kChunkPower + chunks[c];
      visit(pos / kStep, h);
      std::copy(chunks + 1, chunks + kChunks, chunks);
    }
  }
}

// Acts on each item kAhead items after it was pushed, so that what the act touches at random
// (told by the pusher to the cache beforehand) is fetched meanwhile instead of a cache miss each.
constexpr size_t kAhead = 32;
template <class Item, class Act>
class Behind {
 public:
  explicit Behind(Act act) : m_act(std::move(act)) {}
  void push(const Item& item) {
    Item& due = m_items[m_pushed++ % kAhead];
    if (m_pushed > kAhead) m_act(due);
    due = item;
  }
  void flush() {
    for (size_t i = m_pushed > kAhead ? m_pushed - kAhead : 0; i < m_pushed; ++i) m_act(m_items[i % kAhead]);
    m_pushed = 0;
  }

 private:
  Act m_act;
  Item m_items[kAhead];
  size_t m_pushed = 0;
};

// The samples of the old table by hash bucket, one or two a bucket: each bucket's entries
// (sample numbers, the latest first, the order in which candidates are tried) side by side,
// and where each bucket begins. A begin is a 16-bit offset from a 32-bit base per group of
// buckets and an entry takes three bytes where the table allows: at most 0.25 bytes of begins
// and 0.375 of entries per byte of the old table, held beside both fonts. A group holding
// more than 65 535 entries (long runs of one repeated block) makes every begin 32-bit.
// The bits of an entry above its sample number hold further bits of its block's hash: most
// entries of a bucket belong to other hashes, and those are passed over without reading the
// old table at their place (a cache miss each where nothing matches).
class BlockIndex {
 public:
  BlockIndex(std::span<const uint8_t> data, const std::vector<Segment>& segments) {
    const size_t samples = data.size() / kStep + 1;
    m_bits = std::clamp<int>(std::bit_width(samples) - 1, 8, 25);
    m_width = samples <= kNarrowEntries ? 3 : 4;
    m_sampleBits = std::bit_width(samples - 1);
    m_checkBits = std::min(8 * static_cast<int>(m_width) - m_sampleBits, 64 - m_bits);
    const size_t buckets = size_t{1} << m_bits;
    // First each bucket's count, then where it ends; filling it from its end back, in rising
    // position, leaves where it begins, with the latest entry first.
    platform::reserveOnHugePages(m_narrow, buckets);
    m_narrow.assign(buckets, 0);
    bool narrow = true;
    eachBucket(data, segments, [&](size_t b) { return &m_narrow[b]; },
               [&](size_t, size_t b, uint64_t) { narrow &= ++m_narrow[b] != 0; });
    m_base.assign(buckets >> kGroupBits, 0);
    for (size_t group = 0; group < m_base.size() && narrow; ++group) {
      m_base[group] = static_cast<uint32_t>(m_total);
      size_t end = 0;
      for (size_t b = group << kGroupBits; b < (group + 1) << kGroupBits; ++b) {
        end += m_narrow[b];
        m_narrow[b] = static_cast<uint16_t>(end);
      }
      narrow = end <= UINT16_MAX;
      m_total += end;
    }
    if (!narrow) {
      m_narrow = {};
      m_base = {};
      platform::reserveOnHugePages(m_wide, buckets);
      m_wide.assign(buckets, 0);
      eachBucket(data, segments, [&](size_t b) { return &m_wide[b]; }, [&](size_t, size_t b, uint64_t) { ++m_wide[b]; });
      m_total = 0;
      for (uint32_t& b : m_wide) b = static_cast<uint32_t>(m_total += b);
    }
    // Every entry is written below: no zero fill first.
    m_entries = std::make_unique_for_overwrite<uint8_t[]>(m_total * m_width);
    platform::adviseHugePages(m_entries.get(), m_total * m_width);
    struct Placed {
      size_t slot, sample;
    };
    auto store = [&](const Placed& e) {
      uint8_t* p = m_entries.get() + e.slot * m_width;
      for (size_t i = 0; i < m_width; ++i) p[i] = static_cast<uint8_t>(e.sample >> (8 * i));
    };
    Behind<Placed, decltype(store)> stores(store);
    auto end = [&](size_t b) -> void* { return narrow ? static_cast<void*>(&m_narrow[b]) : &m_wide[b]; };
    eachBucket(data, segments, end, [&](size_t sample, size_t b, uint64_t h) {
      const size_t slot = narrow ? m_base[b >> kGroupBits] + --m_narrow[b] : --m_wide[b];
      __builtin_prefetch(m_entries.get() + slot * m_width, 1);
      stores.push({slot, sample | size_t{checkOf(h)} << m_sampleBits});
    });
    stores.flush();
  }
  static uint64_t mixed(uint64_t h) { return h * 0x9E3779B97F4A7C15ULL; }
  size_t bucketOf(uint64_t h) const { return static_cast<size_t>(mixed(h) >> (64 - m_bits)); }
  // The slots [first, second) of the entries in h's bucket.
  std::pair<size_t, size_t> slots(uint64_t h) const {
    const size_t b = bucketOf(h);
    return {begin(b), b + 1 < size_t{1} << m_bits ? begin(b + 1) : m_total};
  }
  // The bits of a hash below those that pick its bucket, as many as an entry has room for.
  uint32_t checkOf(uint64_t h) const {
    return m_checkBits == 0 ? 0 : static_cast<uint32_t>(mixed(h) << m_bits >> (64 - m_checkBits));
  }
  // The sample of the entry at `slot` where its block may hash to h (`check` = checkOf(h));
  // none where its check bits show that it does not, so that it need not be compared.
  std::optional<uint32_t> entry(size_t slot, uint32_t check) const {
    const uint8_t* p = m_entries.get() + slot * m_width;
    uint32_t v = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    if (m_width == 4) v |= uint32_t{p[3]} << 24;
    if (v >> m_sampleBits != check) return std::nullopt;
    return v & ((uint32_t{1} << m_sampleBits) - 1);
  }

 private:
  static constexpr size_t kGroupBits = 8;
  // Sample numbers below this fit three bytes (tables up to 128 MB).
  static constexpr size_t kNarrowEntries = size_t{1} << 24;
  // visit(sample, bucket) for every sample in rising position, the bucket's counter(bucket)
  // fetched beforehand.
  template <class Counter, class Visit>
  void eachBucket(std::span<const uint8_t> data, const std::vector<Segment>& segments, Counter&& counter,
                  Visit&& visit) {
    struct Due { size_t sample, b; uint64_t h; };
    auto act = [&](const Due& due) { visit(due.sample, due.b, due.h); };
    Behind<Due, decltype(act)> visits(act);
    forEachSample(data, segments, [&](size_t sample, uint64_t h) {
      const size_t b = bucketOf(h);
      __builtin_prefetch(counter(b), 1);
      visits.push({sample, b, h});
    });
    visits.flush();
  }
  size_t begin(size_t b) const { return m_wide.empty() ? m_base[b >> kGroupBits] + m_narrow[b] : m_wide[b]; }

  int m_bits = 8;
  size_t m_width = 3;
  int m_sampleBits = 0;  // of an entry, its sample number; above them its check bits
  int m_checkBits = 0;
  size_t m_total = 0;
  std::vector<uint16_t> m_narrow;  // by bucket, from its group's base
  std::vector<uint32_t> m_base;    // by group
  std::vector<uint32_t> m_wide;    // by bucket, when a group is too full for m_narrow
  std::unique_ptr<uint8_t[]> m_entries;
};

size_t forwardLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  // A word at a time: most of a font's bytes lie in long runs.
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + sizeof(uint64_t) <= limit; n += sizeof(uint64_t)) {
      uint64_t x, y;
      std::memcpy(&x, a + n, sizeof x);
      std::memcpy(&y, b + n, sizeof y);
      if (x != y) return n + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct Match {
  size_t src = 0;
  size_t dst = 0;
  size_t length = 0;
};

bool allZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Insert records for [begin, end) of the new table, leaving out leading, trailing and long
// inner zero runs.
void addInserts(std::span<const uint8_t> data, size_t begin, size_t end,
                std::vector<InsertRecord>* out) {
  size_t pos = begin;
  while (pos < end && data[pos] == 0) ++pos;
  while (pos < end) {
    size_t start = pos;
    size_t lastNonZero = pos;
    size_t zeros = 0;
    for (; pos < end; ++pos) {
      if (data[pos] != 0) {
        lastNonZero = pos;
        zeros = 0;
      } else if (++zeros > kZeroRunSplit) {
        break;
      }
    }
    out->push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(lastNonZero + 1 - start)});
    while (pos < end && data[pos] == 0) ++pos;
  }
}

size_t recordsCost(const std::vector<InsertRecord>& records) {
  size_t cost = 0;
  for (const InsertRecord& r : records) cost += kInsertRecordCost + r.length;
  return cost;
}

// Bytes of the insert records that addInserts makes for [begin, end).
size_t gapInsertCost(std::span<const uint8_t> data, size_t begin, size_t end) {
  std::vector<InsertRecord> records;
  addInserts(data, begin, end, &records);
  return recordsCost(records);
}

// Insert records over the bytes of [begin, end) of the new table that differ from the old
// table's bytes on the diagonal of a copy record (new offset dst <-> old offset src); runs of
// up to kZeroRunSplit equal bytes are carried along rather than splitting a record.
void addDifferences(const uint8_t* oldData, size_t src, size_t dst, std::span<const uint8_t> data,
                    size_t begin, size_t end, std::vector<InsertRecord>* out) {
  const uint8_t* old = oldData + src;  // old[pos - dst] faces data[pos]
  auto differs = [&](size_t pos) { return data[pos] != old[pos - dst]; };
  size_t pos = begin;
  while (pos < end && !differs(pos)) ++pos;
  while (pos < end) {
    size_t start = pos, lastDiff = pos, equal = 0;
    for (; pos < end; ++pos) {
      if (differs(pos)) {
        lastDiff = pos;
        equal = 0;
      } else if (++equal > kZeroRunSplit) {
        break;
      }
    }
    out->push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(lastDiff + 1 - start)});
    while (pos < end && !differs(pos)) ++pos;
  }
}

// Approximate bytes of insert records for a gap of `length` bytes.
size_t gapCost(size_t length) { return length == 0 ? 0 : length + kInsertRecordCost; }

}  // namespace

TableDelta diffTable(std::span<const uint8_t> oldTable, std::span<const uint8_t> newTable,
                     std::span<const ByteRange> unusableOld) {
  const std::vector<Segment> segments = usableSegments(oldTable.size(), unusableOld);
  const uint8_t* oldData = oldTable.data();
  const uint8_t* newData = newTable.data();
  const size_t n = newTable.size();

  auto segmentOf = [&](size_t pos) -> const Segment* {
    auto it = std::upper_bound(segments.begin(), segments.end(), pos,
                               [](size_t p, const Segment& s) { return p < s.end; });
    return it != segments.end() && it->begin <= pos ? &*it : nullptr;
  };

  std::vector<Match> matches;
  if (n >= kBlock && !segments.empty()) {
    BlockIndex index(oldTable, segments);
    constexpr uint64_t top = multiplierPower(kBlock - 1);
    size_t p = 0, pending = 0;
    bool haveDiagonal = false;
    int64_t diagonal = 0;
    bool hashValid = false;
    uint64_t h = 0;
    while (p + kBlock <= n) {
      if (!hashValid) {
        h = hashBlock(newData + p);
        hashValid = true;
      }
      Match best;
      auto consider = [&](size_t q) {
        const Segment* seg = segmentOf(q);
        if (seg == nullptr || seg->end - q < kBlock) return;
        size_t fwd = forwardLength(oldData + q, newData + p, std::min(seg->end - q, n - p));
        if (fwd < kBlock) return;
        size_t backLimit = std::min(p - pending, q - seg->begin);
        size_t back = 0;
        while (back < backLimit && oldData[q - back - 1] == newData[p - back - 1]) ++back;
        if (fwd + back > best.length) best = {q - back, p - back, fwd + back};
      };
      if (haveDiagonal) {
        int64_t q = static_cast<int64_t>(p) + diagonal;
        if (q >= 0 && static_cast<size_t>(q) < oldTable.size()) consider(static_cast<size_t>(q));
      }
      const auto [first, end] = index.slots(h);
      const uint32_t check = index.checkOf(h);
      for (size_t slot = first; slot < end && slot - first < kMaxChain && best.length < kGoodEnough; ++slot) {
        if (std::optional<uint32_t> e = index.entry(slot, check)) consider(size_t{*e} * kStep);
      }
      if (best.length >= kBlock) {
        matches.push_back(best);
        p = best.dst + best.length;
        pending = p;
        diagonal = static_cast<int64_t>(best.src) - static_cast<int64_t>(best.dst);
        haveDiagonal = true;
        hashValid = false;
        continue;
      }
      if (p + kBlock < n) h = (h - newData[p] * top) * kHashMultiplier + newData[p + kBlock];
      ++p;
    }
  }

  // Keep a run only where its copy record costs less than carrying its bytes: a copy record
  // between two insert records also costs the second insert record's header.
  std::vector<Match> kept;
  for (size_t i = 0; i < matches.size(); ++i) {
    const Match& m = matches[i];
    if (allZero(newTable.subspan(m.dst, m.length))) continue;
    size_t prevEnd = kept.empty() ? 0 : kept.back().dst + kept.back().length;
    size_t nextBegin = i + 1 < matches.size() ? matches[i + 1].dst : n;
    size_t before = m.dst - prevEnd, after = nextBegin - (m.dst + m.length);
    size_t keepCost = kCopyRecordCost + gapCost(before) + gapCost(after);
    size_t dropCost = gapCost(before + m.length + after);
    if (keepCost < dropCost) kept.push_back(m);
  }

  // Two runs on the same diagonal around a few changed bytes become one copy record with
  // insert records over the bytes that differ (the builder applies inserts after copies),
  // when that is cheaper than a second copy record and an insert record for the whole gap.
  TableDelta delta;
  std::vector<InsertRecord> patches;
  std::vector<Match> runs;
  for (const Match& m : kept) {
    if (!runs.empty()) {
      Match& last = runs.back();
      size_t gapBegin = last.dst + last.length;
      const Segment* seg = segmentOf(last.src);
      bool sameDiagonal = m.src - m.dst == last.src - last.dst && m.src > last.src;
      if (sameDiagonal && seg != nullptr && m.src + m.length <= seg->end) {
        std::vector<InsertRecord> inside;
        addDifferences(oldData, last.src, last.dst, newTable, gapBegin, m.dst, &inside);
        if (recordsCost(inside) < kCopyRecordCost + gapInsertCost(newTable, gapBegin, m.dst)) {
          last.length = m.dst + m.length - last.dst;
          patches.insert(patches.end(), inside.begin(), inside.end());
          continue;
        }
      }
    }
    runs.push_back(m);
  }
  size_t pos = 0;
  for (const Match& m : runs) {
    addInserts(newTable, pos, m.dst, &delta.inserts);
    delta.copies.push_back({static_cast<uint32_t>(m.src), static_cast<uint32_t>(m.length),
                            static_cast<uint32_t>(m.dst)});
    pos = m.dst + m.length;
  }
  addInserts(newTable, pos, n, &delta.inserts);
  delta.inserts.insert(delta.inserts.end(), patches.begin(), patches.end());
  std::sort(delta.inserts.begin(), delta.inserts.end(),
            [](const InsertRecord& a, const InsertRecord& b) { return a.offset < b.offset; });
  return delta;
}

}  // namespace tools
