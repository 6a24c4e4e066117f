#include "tools/TableMatcher.h"

#include <algorithm>
#include <bit>

#include "platform/HugePages.h"

namespace tools {

namespace {

// Length of the hashed blocks and sampling step of the old table's index: every run of at
// least kBlock + kStep - 1 (31) shared bytes holds one indexed block and is found; shorter
// runs, which barely pay for a copy record between two insert records (12 + 8 bytes of
// records), only where a sample falls into them. Shorter blocks or denser samples made the
// diffs of the benchmark's pairs no smaller (greedy short matches stand in the way of longer
// ones), and a sample every 8 bytes keeps the index at 0.75 times the old table.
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
constexpr uint32_t kNoEntry = UINT32_MAX;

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

uint64_t powerOfMultiplier() {
  uint64_t r = 1;
  for (size_t i = 1; i < kBlock; ++i) r *= kHashMultiplier;
  return r;
}

// Blocks sampled every kStep positions of the old table, chained by hash bucket. About two
// entries a bucket keeps the index small (four bytes of chain and two of bucket a sample)
// while the chains stay short.
class BlockIndex {
 public:
  BlockIndex(std::span<const uint8_t> data, const std::vector<Segment>& segments) {
    const size_t indexed = data.size() / kStep + 1;
    m_bits = std::clamp<int>(std::bit_width(indexed) - 1, 8, 25);
    platform::reserveOnHugePages(m_head, size_t{1} << m_bits);
    m_head.assign(size_t{1} << m_bits, kNoEntry);
    platform::reserveOnHugePages(m_next, indexed);
    m_next.assign(indexed, kNoEntry);
    // First the bucket of every sampled block, held where its chain link will be; then the
    // links, in rising position, with the bucket a few samples ahead already fetched: the
    // writes into the buckets are random, and a cache miss each would dominate.
    const uint64_t top = powerOfMultiplier();
    for (const Segment& s : segments) {
      if (s.end - s.begin < kBlock) continue;
      uint64_t h = hashBlock(data.data() + s.begin);
      for (size_t pos = s.begin;; ++pos) {
        if (pos % kStep == 0) m_next[pos / kStep] = static_cast<uint32_t>(bucketOf(h));
        if (pos + kBlock >= s.end) break;
        h = (h - data[pos] * top) * kHashMultiplier + data[pos + kBlock];
      }
    }
    for (size_t e = 0; e < indexed; ++e) {
      if (e + kPrefetchAhead < indexed && m_next[e + kPrefetchAhead] != kNoEntry)
        __builtin_prefetch(&m_head[m_next[e + kPrefetchAhead]], 1);
      const uint32_t bucket = m_next[e];
      if (bucket == kNoEntry) continue;
      m_next[e] = m_head[bucket];
      m_head[bucket] = static_cast<uint32_t>(e);
    }
  }
  size_t bucketOf(uint64_t h) const {
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ULL) >> (64 - m_bits));
  }
  uint32_t first(uint64_t h) const { return m_head[bucketOf(h)]; }
  uint32_t next(uint32_t entry) const { return m_next[entry]; }

 private:
  // Samples between a bucket's prefetch and its use.
  static constexpr size_t kPrefetchAhead = 16;
  int m_bits = 8;
  std::vector<uint32_t> m_head;
  std::vector<uint32_t> m_next;  // by position / kStep
};

size_t forwardLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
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
    const uint64_t top = powerOfMultiplier();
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
      size_t chain = 0;
      for (uint32_t e = index.first(h); e != kNoEntry && chain < kMaxChain && best.length < kGoodEnough;
           e = index.next(e), ++chain) {
        consider(size_t{e} * kStep);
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
