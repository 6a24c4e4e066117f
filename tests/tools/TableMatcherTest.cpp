// The matcher: every delta rebuilds the new table exactly (uncovered bytes zero), stays inside
// both tables, never copies licensee bytes, and costs about what the change is worth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "diff/DiffWriter.h"
#include "tools/TableMatcher.h"

namespace {

using tools::ByteRange;
using tools::TableDelta;

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng() % 255 + 1);  // no zeros: nothing is free
  return out;
}

// What the engine builds from a delta: zero fill, copies, then inserts.
std::vector<uint8_t> rebuild(const std::vector<uint8_t>& oldT, const std::vector<uint8_t>& newT,
                             const TableDelta& d) {
  std::vector<uint8_t> out(newT.size(), 0);
  for (const auto& c : d.copies) {
    EXPECT_LE(size_t{c.srcOffset} + c.length, oldT.size());
    EXPECT_LE(size_t{c.dstOffset} + c.length, newT.size());
    std::memcpy(out.data() + c.dstOffset, oldT.data() + c.srcOffset, c.length);
  }
  for (const auto& r : d.inserts) {
    EXPECT_LE(size_t{r.offset} + r.length, newT.size());
    std::memcpy(out.data() + r.offset, newT.data() + r.offset, r.length);
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<uint8_t> oldT;
  std::vector<uint8_t> newT;
  size_t maxBlock;  // the change block may be at most this large
};

std::vector<Case> cases() {
  std::vector<Case> out;
  auto base = randomBytes(200000, 1);
  auto fresh = randomBytes(5000, 2);

  out.push_back({"identical", base, base, 8 + 12});
  {
    auto n = base;
    n.insert(n.begin() + 100000, fresh.begin(), fresh.begin() + 300);
    out.push_back({"insertion", base, n, 8 + 2 * 12 + 8 + 300});
  }
  {
    auto n = base;
    n.erase(n.begin() + 50000, n.begin() + 50500);
    out.push_back({"deletion", base, n, 8 + 2 * 12});
  }
  {
    auto n = base;
    for (size_t i = 0; i < 20; ++i) n[10000 * i + 5000] ^= 0x5A;
    // One copy record over the whole table, each changed byte an insert record over it.
    out.push_back({"scattered bytes", base, n, 8 + 12 + 20 * 9});
  }
  {
    std::vector<uint8_t> n(base.begin() + 100000, base.end());
    n.insert(n.end(), base.begin(), base.begin() + 100000);
    out.push_back({"halves swapped", base, n, 8 + 2 * 12});
  }
  out.push_back({"nothing shared", base, fresh, 8 + 8 + fresh.size()});
  out.push_back({"empty old", {}, fresh, 8 + 8 + fresh.size()});
  out.push_back({"empty new", base, {}, 8});
  {
    // Zero runs in the new table need no record at all.
    auto n = fresh;
    std::fill(n.begin() + 1000, n.begin() + 3000, 0);
    std::fill(n.end() - 100, n.end(), 0);
    out.push_back({"zero runs left uncovered", {}, n, 8 + 2 * 8 + 1000 + 1900});
  }
  {
    // So many samples of one block (zeros) that their bucket group outgrows 16-bit offsets.
    auto o = base;
    o.resize(base.size() + 600000, 0);
    auto n = o;
    n.insert(n.begin() + 100000, fresh.begin(), fresh.begin() + 300);
    out.push_back({"insertion beside a long zero run", o, n, 8 + 2 * 12 + 8 + 300});
  }
  {
    std::vector<uint8_t> n(10);  // shorter than a hashed block
    n[3] = 7;
    out.push_back({"tiny", base, n, 8 + 8 + 1});
  }
  return out;
}

TEST(TableMatcher, RebuildsEveryCaseExactlyAndCheaply) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TableDelta d = tools::diffTable(c.oldT, c.newT);
    EXPECT_EQ(rebuild(c.oldT, c.newT, d), c.newT);
    EXPECT_LE(diff::changeBlockSize(d), c.maxBlock);
    for (size_t i = 1; i < d.copies.size(); ++i) {
      EXPECT_GE(d.copies[i].dstOffset, d.copies[i - 1].dstOffset + d.copies[i - 1].length);
    }
    for (size_t i = 1; i < d.inserts.size(); ++i) {
      EXPECT_GE(d.inserts[i].offset, d.inserts[i - 1].offset + d.inserts[i - 1].length);
    }
  }
}

TEST(TableMatcher, NeverCopiesUnusableBytes) {
  // The new table repeats the old one whole; a serial-like stretch of it may not be copied
  // from, so its bytes must come as inserts (or from elsewhere in the old table).
  auto oldT = randomBytes(4000, 3);
  auto newT = oldT;
  const ByteRange serial{1000, 40};
  TableDelta d = tools::diffTable(oldT, newT, std::vector<ByteRange>{serial});
  EXPECT_EQ(rebuild(oldT, newT, d), newT);
  for (const auto& c : d.copies) {
    bool overlaps = c.srcOffset < serial.offset + serial.length && serial.offset < c.srcOffset + c.length;
    EXPECT_FALSE(overlaps) << "copy from " << c.srcOffset << " length " << c.length;
  }
  EXPECT_EQ(d.copies.size(), 2u);
}

TEST(TableMatcher, SameInputSameRecords) {
  auto oldT = randomBytes(50000, 4);
  auto newT = oldT;
  newT.insert(newT.begin() + 123, 77, 9);
  TableDelta a = tools::diffTable(oldT, newT), b = tools::diffTable(oldT, newT);
  EXPECT_EQ(a.copies, b.copies);
  EXPECT_EQ(a.inserts, b.inserts);
}

}  // namespace
