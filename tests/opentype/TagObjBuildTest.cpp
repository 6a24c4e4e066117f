// Building one revised table from its diff entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "diff/MakeSabunData.h"
#include "opentype/RevisionBuild.h"
#include "opentype/TagObj.h"
#include "tests/fixtures/DiffBuilder.h"

namespace {

using fixtures::changedEntry;
using fixtures::insertOf;
using fixtures::unchangedEntry;

// An installed "file" whose only table, "cmap", holds the bytes 1..12 at offset 16.
struct Installed {
  std::vector<uint8_t> file = std::vector<uint8_t>(28, 0);
  TagObj tag;
  Installed() {
    const uint8_t record[16] = {'c', 'm', 'a', 'p', 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 12};
    std::memcpy(file.data(), record, 16);
    for (int i = 0; i < 12; ++i) file[16 + i] = static_cast<uint8_t>(i + 1);
    EXPECT_TRUE(tag.CreateTagObject(2, std::span<const uint8_t>(file).first(16), file));
  }
};

struct Entry {
  MakeSabunData diff;
  explicit Entry(const fixtures::DiffEntry& e) {
    fixtures::DiffBuilder d;
    d.entries = {e};
    EXPECT_TRUE(diff.loadSabunBytes(d.build()));
  }
  const SabunTagObject& get() const { return *diff.entryAt(0); }
};

// Builds the table into a buffer of its padded length and one byte more, as an image holds
// it: the table's place holds whatever the allocator left there (0xEE), the padding and the
// byte beyond are zero; the buffer when the build succeeded, empty otherwise.
std::vector<uint8_t> revised(TagObj& t, const SabunTagObject& entry) {
  const uint32_t length = entry.getUpdateTagTable().up_datalength;
  std::vector<uint8_t> buffer((length + 3) / 4 * 4 + 1, 0);
  std::fill_n(buffer.begin(), length, 0xEE);
  if (!t.createUpdateTagObject(entry, std::span<uint8_t>(buffer).first(length))) return {};
  return buffer;
}

TEST(TagObjBuild, InsertsOverrideCopiesAndGapsStayZero) {
  Installed in;
  Entry e(changedEntry("cmap", 3, 1, 10, 64, {{0, 6, 0}}, {insertOf(4, {0xAA, 0xBB, 0xCC})}));
  // 10 bytes padded to 12, plus the one zero byte beyond.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0, 0}), revised(in.tag, e.get()));
  EXPECT_EQ(12, in.tag.byte4length());
  EXPECT_EQ(3, in.tag.getTableNum());
  const _TableList r = in.tag.getNewTableList();
  EXPECT_EQ(0, std::memcmp(r.tag, "cmap", 4));
  EXPECT_EQ(64u, r.offset);
  EXPECT_EQ(10u, r.length);
  EXPECT_EQ(0x01020304u + 0xAABBCC00u, r.checksum);
}

TEST(TagObjBuild, BytesNoRecordWritesAreZeroWhateverTheBufferHeld) {
  struct Case {
    const char* what;
    std::vector<fixtures::DiffCopy> copies;
    std::vector<fixtures::DiffInsert> inserts;
    std::vector<uint8_t> table;  // 12 bytes
  };
  const Case cases[] = {
      {"gaps before, between and after ascending copies", {{0, 2, 1}, {4, 2, 6}}, {},
       {0, 1, 2, 0, 0, 0, 5, 6, 0, 0, 0, 0}},
      {"an insert reaching into the next copy", {{0, 2, 0}, {8, 4, 4}}, {insertOf(1, {0xAA, 0xBB, 0xCC, 0xDD})},
       {1, 0xAA, 0xBB, 0xCC, 0xDD, 10, 11, 12, 0, 0, 0, 0}},
      {"inserts only", {}, {insertOf(2, {0xAA}), insertOf(9, {0xBB, 0xCC})}, {0, 0, 0xAA, 0, 0, 0, 0, 0, 0, 0xBB, 0xCC, 0}},
      {"copies out of order", {{6, 2, 8}, {0, 2, 1}}, {}, {0, 1, 2, 0, 0, 0, 0, 0, 7, 8, 0, 0}},
  };
  for (const Case& c : cases) {
    Installed in;
    Entry e(changedEntry("cmap", 0, 0, 12, 0, c.copies, c.inserts));
    std::vector<uint8_t> expected = c.table;
    expected.push_back(0);  // the byte beyond
    EXPECT_EQ(expected, revised(in.tag, e.get())) << c.what;
    // The same when a hasher follows the build, which then walks the records by destination
    // where they ascend.
    std::vector<uint8_t> followed(12, 0xEE);
    sfnt::TableRecord record;
    ASSERT_TRUE(revision::buildTable(std::span<const uint8_t>(in.file).subspan(16), sfnt::Tag{'c', 'm', 'a', 'p'},
                                     e.get(), followed, &record, [](uint64_t) {}))
        << c.what;
    EXPECT_EQ(c.table, followed) << c.what;
  }
}

// A long copy with an insert laid over its start is told final as it goes, not only once the
// copy is whole (a hasher following the build would wait for it), and the bytes are those of
// copies first, inserts over them.
TEST(TagObjBuild, ALongCopyUnderAnInsertIsToldFinalAsItGoes) {
  constexpr uint32_t kLength = uint32_t{1} << 20;
  std::vector<uint8_t> installed(kLength);
  for (size_t i = 0; i < installed.size(); ++i) installed[i] = static_cast<uint8_t>(i * 7);
  Entry e(changedEntry("cmap", 0, 0, kLength, 0, {{0, kLength, 0}}, {insertOf(100, {0xAA, 0xBB})}));
  std::vector<uint8_t> expected = installed;
  expected[100] = 0xAA;
  expected[101] = 0xBB;
  std::vector<uint64_t> told;
  std::vector<uint8_t> followed(kLength, 0xEE);
  sfnt::TableRecord record;
  ASSERT_TRUE(revision::buildTable(installed, sfnt::Tag{'c', 'm', 'a', 'p'}, e.get(), followed, &record,
                                   [&told](uint64_t upTo) { told.push_back(upTo); }));
  EXPECT_EQ(expected, followed);
  ASSERT_FALSE(told.empty());
  EXPECT_LT(told.front(), kLength);
  EXPECT_EQ(kLength, told.back());
}

TEST(TagObjBuild, LengthFiveIsPaddedToEight) {
  Installed in;
  Entry e(changedEntry("cmap", 0, 0, 5, 32, {{7, 5, 0}}, {}));
  EXPECT_EQ((std::vector<uint8_t>{8, 9, 10, 11, 12, 0, 0, 0, 0}), revised(in.tag, e.get()));
  EXPECT_EQ(8, in.tag.byte4length());
  EXPECT_EQ(0x08090A0Bu + 0x0C000000u, in.tag.getNewTableList().checksum);
}

TEST(TagObjBuild, UnchangedTableIsCopiedWithTheDiffsOffset) {
  Installed in;
  Entry same(unchangedEntry("cmap", 1, 0, 12, 200));
  const std::vector<uint8_t> table = revised(in.tag, same.get());
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(std::equal(in.file.begin() + 16, in.file.end(), table.begin()));
  EXPECT_EQ(200u, in.tag.getNewTableList().offset);
  EXPECT_EQ(12u, in.tag.getNewTableList().length);
  Entry longer(unchangedEntry("cmap", 1, 0, 13, 200));
  EXPECT_TRUE(revised(in.tag, longer.get()).empty());
}

TEST(TagObjBuild, RecordsOutsideEitherTableAreRefused) {
  const fixtures::DiffEntry cases[] = {
      changedEntry("cmap", 0, 0, 20, 0, {{8, 5, 0}}, {}),            // past the installed table
      changedEntry("cmap", 0, 0, 4, 0, {{0, 5, 0}}, {}),             // past the revised table
      changedEntry("cmap", 0, 0, 4, 0, {{0, 1, 0xFFFFFFFF}}, {}),    // destination wraps
      changedEntry("cmap", 0, 0, 4, 0, {}, {insertOf(2, {1, 2, 3})}),  // insert past the end
  };
  for (const auto& c : cases) {
    Installed in;
    Entry e(c);
    EXPECT_TRUE(revised(in.tag, e.get()).empty());
    EXPECT_FALSE(in.tag.isBuilt());
  }
}

TEST(TagObjBuild, BuildsStraightIntoItsPlace) {
  Installed in;
  Entry e(changedEntry("cmap", 0, 0, 6, 0, {{2, 6, 0}}, {}));
  std::vector<uint8_t> image(8, 0);
  ASSERT_TRUE(in.tag.createUpdateTagObject(e.get(), std::span<uint8_t>(image).first(6)));
  EXPECT_EQ((std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 0, 0}), image);
  EXPECT_EQ(0x03040506u + 0x07080000u, in.tag.getNewTableList().checksum);
  EXPECT_FALSE(in.tag.createUpdateTagObject(e.get(), std::span<uint8_t>(image).first(7)));
}

}  // namespace
