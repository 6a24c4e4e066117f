// Loading diff files: the layout of header, tag table and change blocks, and the refusal of
// every file whose regions run past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "diff/MakeSabunData.h"
#include "tests/fixtures/DiffBuilder.h"
#include "platform/MemoryFileSystem.h"

namespace {

using fixtures::DiffBuilder;
using fixtures::changedEntry;
using fixtures::insertOf;
using fixtures::unchangedEntry;

// Two changed tables and one unchanged: copy records, inserts of odd lengths.
DiffBuilder goodDiff() {
  DiffBuilder d;
  d.fontName = "VT-KoruminaTQzw5-Reg";
  d.fontVersion = 0x00010000;
  d.fontLength = 4096;
  d.createtime = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each copy triple reads as source offset, length and destination offset, so {20, 30, 40} moves
  // bytes 20 to 49 of the old table to 40 to 69 of the new one, and the insert at 70 follows
  // straight on. List order and table position agree here, so position N also finds entries[N].
  d.entries = {
      changedEntry("CFF ", 0, 2, 100, 256, {{0, 10, 0}, {20, 30, 40}}, {insertOf(10, {1, 2, 3}), insertOf(70, {4, 5, 6, 7, 8})}),
      unchangedEntry("head", 1, 0, 54, 128),
      changedEntry("name", 2, 1, 9, 192, {}, {insertOf(0, {9, 9, 9, 9, 9, 9, 9, 9, 9})}),
  };
  return d;
}

// Loads the bytes through an in-memory file, so the path-based loader is what gets tested. The
// constructor only records the result in ok and asserts nothing, which lets the refusal tests
// share it with the tests that expect success.
struct Loaded {
  // Must stay declared before diff: members are built in declaration order, and diff takes this
  // file system in its constructor and reads from it later.
  platform::MemoryFileSystem fs;
  MakeSabunData diff{fs};
  bool ok = false;
  explicit Loaded(const std::vector<uint8_t>& bytes) {
    fs.setFile("/d.pa", bytes);
    ok = diff.loadSabunData("/d.pa");
  }
};

TEST(DiffLoader, ReadsHeaderEntriesAndRecords) {
  const DiffBuilder d = goodDiff();
  Loaded l(d.build());
  ASSERT_TRUE(l.ok);
  const _UPDATE_HEADER h = l.diff.getUpdateHeader();
  EXPECT_EQ(0, std::memcmp(h.font_header, "VTTP", 4));
  // The name has 20 characters, so comparing 21 bytes also checks that a zero byte follows it in
  // the header field.
  EXPECT_EQ(0, std::memcmp(h.font_name, "VT-KoruminaTQzw5-Reg\0", 21));
  EXPECT_EQ(0x00010000u, h.font_version);
  EXPECT_EQ(4096u, h.font_length);
  EXPECT_EQ(3, h.tagNum);
  EXPECT_EQ(8, h.createtime[7]);
  ASSERT_EQ(3u, l.diff.entryCount());

  const SabunTagObject* cff = l.diff.getSabunTagTableNum(0);
  ASSERT_NE(nullptr, cff);
  char tag[5];
  cff->getTagName(tag);
  EXPECT_STREQ("CFF ", tag);
  EXPECT_TRUE(cff->isUpdateFlag());
  const _UPDATE_TAG_TABLE t = cff->getUpdateTagTable();
  EXPECT_EQ(d.blockOffset(0), t.sabunOffset);
  // Pins the absolute position as well: the first block starts directly behind the header and the
  // three tag entries, with no gap. The line above only compares the loader with the builder.
  EXPECT_EQ(DiffBuilder::kHeaderSize + 3 * DiffBuilder::kEntrySize, t.sabunOffset);
  EXPECT_EQ(100u, t.up_datalength);
  EXPECT_EQ(256u, t.up_dataOffset);
  EXPECT_EQ(2, t.dataPos);
  ASSERT_EQ(2, cff->getOldCopyArraySize());
  EXPECT_EQ(20u, cff->getOldTagObject(1)->getOldFontStruct().src_offset);
  EXPECT_EQ(30u, cff->getOldTagObject(1)->getOldFontStruct().src_length);
  EXPECT_EQ(40u, cff->getOldTagObject(1)->getOldFontStruct().dst_offset);
  // Inserts of lengths 3 and 5 follow each other with no alignment.
  ASSERT_EQ(2, cff->getNewCopyArraySize());
  EXPECT_EQ(3u, cff->getNewTagObject(0)->getNewStructFont().length);
  EXPECT_EQ(70u, cff->getNewTagObject(1)->getNewStructFont().offset);
  const auto data = cff->getNewTagObject(1)->getData();
  EXPECT_EQ((std::vector<uint8_t>{4, 5, 6, 7, 8}), std::vector<uint8_t>(data.begin(), data.end()));
  // Record indexes outside the array give null at both ends: 2 is one past the two copies, and -1
  // lies below the first insert.
  EXPECT_EQ(nullptr, cff->getOldTagObject(2));
  EXPECT_EQ(nullptr, cff->getNewTagObject(-1));

  const SabunTagObject* head = l.diff.getSabunTagTableNum(1);
  ASSERT_NE(nullptr, head);
  EXPECT_FALSE(head->isUpdateFlag());
  EXPECT_EQ(0, head->getOldCopyArraySize());
  EXPECT_EQ(0, head->getNewCopyArraySize());
  // The name block has no copies: its insert count sits at block offset 4.
  const SabunTagObject* name = l.diff.getSabunTagTableNum(2);
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(0, name->getOldCopyArraySize());
  EXPECT_EQ(9u, name->getNewTagObject(0)->getNewStructFont().length);
  EXPECT_EQ(nullptr, l.diff.getSabunTagTableNum(3));
}

// The loaded diff holds its file's bytes, which its inserts are seen in: whatever held them
// before (a caller's buffer, the file) may change or go, and a second load replaces the first.
TEST(DiffLoader, InsertedBytesAreTheDiffsOwnWhateverTheyWereLoadedFrom) {
  const std::vector<uint8_t> good = goodDiff().build();
  // Copies the second insert of the table at position 0 into a vector, so the result can be
  // compared after the diff changes. It checks no pointer, so the load must have succeeded and
  // that table must have at least two inserts.
  auto insertOfCff = [](const MakeSabunData& diff) {
    const auto data = diff.getSabunTagTableNum(0)->getNewTagObject(1)->getData();
    return std::vector<uint8_t>(data.begin(), data.end());
  };
  const std::vector<uint8_t> expected = {4, 5, 6, 7, 8};
  {
    MakeSabunData diff;
    std::vector<uint8_t> bytes = good;
    ASSERT_TRUE(diff.loadSabunBytes(std::span<const uint8_t>(bytes)));
    // Overwriting comes before emptying: a diff still looking into the caller's buffer would then
    // show 0xEE, where merely emptying the vector could leave the old values readable and let the
    // test pass by luck.
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    bytes = {};
    EXPECT_EQ(expected, insertOfCff(diff));
  }
  {
    MakeSabunData diff;
    ASSERT_TRUE(diff.loadSabunBytes(std::vector<uint8_t>(good)));
    EXPECT_EQ(expected, insertOfCff(diff));
    // Loaded again over other bytes: the entries are the new diff's.
    DiffBuilder other = goodDiff();
    // Same tag and position as before, but no copies and a shorter second insert. Stale records or
    // stale bytes from the first load would therefore differ from {9, 8} in length or in value.
    other.entries[0] = changedEntry("CFF ", 0, 2, 100, 256, {}, {insertOf(10, {1, 2, 3}), insertOf(70, {9, 8})});
    ASSERT_TRUE(diff.loadSabunBytes(other.build()));
    EXPECT_EQ((std::vector<uint8_t>{9, 8}), insertOfCff(diff));
  }
  {
    Loaded l(good);
    // The replacement has the same length as the good file, so an insert read again from the file
    // would come back as 0xEE bytes, not as a failed read.
    l.fs.setFile("/d.pa", std::vector<uint8_t>(good.size(), 0xEE));
    EXPECT_EQ(expected, insertOfCff(l.diff));
  }
}

TEST(DiffLoader, OneEntryWithOneCopyAndTwoInsertBytesIs101Bytes) {
  DiffBuilder d;
  d.entries = {changedEntry("cmap", 0, 0, 16, 64, {{0, 4, 0}}, {insertOf(4, {0xAA, 0xBB})})};
  const auto bytes = d.build();
  // Header and one tag entry take 71 bytes. The block adds 30: copy count 4, one copy record 12,
  // insert count 4, the insert's offset and length 8, and its 2 data bytes.
  ASSERT_EQ(101u, bytes.size());
  Loaded l(bytes);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(71u, l.diff.getSabunTagTableNum(0)->getUpdateTagTable().sabunOffset);
}

// A header with no entries behind it is a valid diff, so callers must be ready for an entry count
// of zero after a successful load.
TEST(DiffLoader, EmptyTagTableLoads) {
  DiffBuilder d;
  Loaded l(d.build());
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(0u, l.diff.entryCount());
}

TEST(DiffLoader, PositionLookupTakesTheEarlierOfTwoEntries) {
  DiffBuilder d;
  // Both entries claim table position 0. The 0 and 1 after it are their data positions, which the
  // lookup ignores: asking for 1 finds nothing although "name" has data position 1 and is the
  // second entry.
  d.entries = {unchangedEntry("head", 0, 0, 54, 64), unchangedEntry("name", 0, 1, 9, 128)};
  Loaded l(d.build());
  ASSERT_TRUE(l.ok);
  EXPECT_STREQ("head", l.diff.getSabunTagTableNum(0)->tagName());
  EXPECT_EQ(nullptr, l.diff.getSabunTagTableNum(1));
  EXPECT_EQ(nullptr, l.diff.getSabunTagTableNum(-1));
  // 256 would become 0 if the position were cut to one byte, and would then wrongly find "head".
  EXPECT_EQ(nullptr, l.diff.getSabunTagTableNum(256));
}

// Every region of the file is needed: a copy cut short anywhere is refused.
TEST(DiffLoader, EveryTruncationIsRefused) {
  const auto bytes = goodDiff().build();
  // Stops one byte short of the full length, since the whole file is the good case. Length 0 is
  // included, and each length gets a fresh object so that no earlier load can affect the result.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Loaded l(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    EXPECT_FALSE(l.ok) << "length " << n;
  }
}

TEST(DiffLoader, ForgedFieldsAreRefused) {
  struct Case {
    const char* what;
    void (*forge)(DiffBuilder&);
  };
  // Each case changes one field and leaves the real data as built. For the wrapping count, 12 *
  // 0x15555556 is 2^32 + 8, which is only 8 in 32 bits and would pass a size check done in that
  // width. In the last case the insert holds 9 bytes and claims 10.
  const Case cases[] = {
      {"sabunOffset at the file length", [](DiffBuilder& d) { d.entries[1].sabunOffsetField = 9999; }},
      {"sabunOffset past 2^31", [](DiffBuilder& d) { d.entries[0].sabunOffsetField = 0xFFFFFFF0u; }},
      {"tagNum above the entries", [](DiffBuilder& d) { d.tagNumField = 40; }},
      {"copy count beyond the file", [](DiffBuilder& d) { d.entries[0].copyCountField = 0x7FFFFFFF; }},
      {"copy count wrapping 12 * N", [](DiffBuilder& d) { d.entries[0].copyCountField = 0x15555556; }},
      {"insert count beyond the file", [](DiffBuilder& d) { d.entries[2].insertCountField = 1000; }},
      {"insert length beyond the file", [](DiffBuilder& d) { d.entries[2].inserts[0].lengthField = 0xFFFFFFFF; }},
      {"insert length one past", [](DiffBuilder& d) { d.entries[2].inserts[0].lengthField = 10; }},
  };
  for (const Case& c : cases) {
    DiffBuilder d = goodDiff();
    c.forge(d);
    Loaded l(d.build());
    EXPECT_FALSE(l.ok) << c.what;
  }
}

TEST(DiffLoader, BlockAtTheFileLengthIsRefusedAfterGoodEntries) {
  auto bytes = goodDiff().build();
  const size_t field = DiffBuilder::kHeaderSize + 2 * DiffBuilder::kEntrySize + DiffBuilder::kEntrySabunOffset;
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  // Stores the length with its highest byte first, the order the file uses: i = 0 takes bits 24 to
  // 31 and i = 3 the lowest eight. The third entry's block then starts exactly at the end of the
  // file, where not even a count can be read.
  for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  Loaded l(bytes);
  EXPECT_FALSE(l.ok);
  // The entries read so far, the refused one included, stay until the object goes.
  EXPECT_EQ(3u, l.diff.entryCount());
}

TEST(DiffLoader, UnreadableOrEmptyFileIsRefused) {
  platform::MemoryFileSystem fs;
  MakeSabunData diff(fs);
  EXPECT_FALSE(diff.loadSabunData("/missing.pa"));
  fs.setFile("/empty.pa", {});
  EXPECT_FALSE(diff.loadSabunData("/empty.pa"));
}

TEST(DiffCheck, AnswersNameAndVersionOfAVttpFile) {
  platform::MemoryFileSystem fs;
  DiffBuilder d = goodDiff();
  // Fills all 32 bytes of the name field, leaving no room for a terminator inside it. The output
  // buffer has a 33rd byte, zeroed beforehand, so the result can be compared as a string.
  d.fontName = std::string(32, 'N');
  d.fontVersion = 0x00011000;
  fs.setFile("/d.pa", d.build());
  char name[33] = {};
  uint32_t version = 0;
  ASSERT_TRUE(MakeSabunData::checkSabunData("/d.pa", name, &version, fs));
  EXPECT_EQ(std::string(32, 'N'), std::string(name));
  EXPECT_EQ(0x00011000u, version);
}

TEST(DiffCheck, RefusalLeavesTheOutputsAlone) {
  platform::MemoryFileSystem fs;
  DiffBuilder wrongMagic = goodDiff();
  // Only the last of the four magic bytes differs, so a check of a shorter prefix would let this
  // file through.
  wrongMagic.magic = "VTTQ";
  fs.setFile("/magic.pa", wrongMagic.build());
  auto good = goodDiff().build();
  fs.setFile("/short.pa", std::vector<uint8_t>(good.begin(), good.begin() + 39));
  fs.setFile("/empty.pa", {});
  for (const char* path : {"/magic.pa", "/short.pa", "/empty.pa", "/missing.pa"}) {
    char name[33];
    // Known values go into both outputs before each call, so that a write made ahead of the
    // refusal shows up. They are set anew for each path, which keeps one case from hiding another.
    std::memset(name, 'x', sizeof name);
    uint32_t version = 77;
    EXPECT_FALSE(MakeSabunData::checkSabunData(path, name, &version, fs)) << path;
    EXPECT_EQ(77u, version) << path;
    EXPECT_EQ('x', name[0]) << path;
  }
}

}  // namespace
