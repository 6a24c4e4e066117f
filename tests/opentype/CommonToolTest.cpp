// Rounding, table checksums, table records, progress arithmetic and result names.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "opentype/CommonTool.h"
#include "opentype/OpenTypeManager.h"
#include "opentype/TagObj.h"
#include "opentype/UpdateProgress.h"
#include "sfnt/Checksum.h"
#include "sfnt/Directory.h"
#include "tests/fixtures/Fixtures.h"

namespace {

TEST(CommonTool, RoundsUpToFour) {
  const int32_t in[] = {0, 1, 2, 3, 4, 5, -7, INT32_MAX};
  const int32_t out[] = {0, 4, 4, 4, 4, 8, 0, INT32_MAX & ~3};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(out[i], CommonTool::byte4_chk(in[i])) << in[i];
}

TEST(CommonTool, TableChecksums) {
  const uint8_t abc[] = {0x61, 0x62, 0x63, 0x00};
  EXPECT_EQ(0x61626300u, CommonTool::calcTableCheckSum(abc, 3));
  const uint8_t two[] = {0, 1, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(0x00010001u, CommonTool::calcTableCheckSum(two, 8));
  const uint8_t wrap[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2};
  EXPECT_EQ(1u, CommonTool::calcTableCheckSum(wrap, 8));
  EXPECT_EQ(0u, CommonTool::calcTableCheckSum(wrap, 0));
  // The view form reads nothing past its end and counts the missing bytes as zero.
  EXPECT_EQ(0x61626300u, CommonTool::calcTableCheckSum(std::span<const uint8_t>(abc, 3)));
  // Whole words only: 10 bytes sum 2 words; 3 bytes sum 0.
  const uint8_t ten[] = {0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFF};
  EXPECT_EQ(3u, CommonTool::sumWholeWords(ten));
  EXPECT_EQ(0u, CommonTool::sumWholeWords(std::span<const uint8_t>(ten + 7, 3)));
}

// The word sum runs in vector lanes where the processor has them: the same sum as one word
// at a time, at every length and alignment (the lanes, the tail, a partial last word).
TEST(CommonTool, WordSumsAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(1000);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  for (size_t start = 0; start < 4; ++start) {
    for (size_t length = 0; length + start <= bytes.size(); length += 1 + length / 16) {
      uint32_t expected = 0;
      for (size_t i = 0; i + 4 <= length; i += 4) {
        const uint8_t* p = bytes.data() + start + i;
        expected += (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      }
      EXPECT_EQ(expected, sfnt::sumWholeWords(std::span<const uint8_t>(bytes).subspan(start, length)))
          << start << " " << length;
    }
  }
}

// checkSumAdjustment taken from the directory's checksums is the one a whole pass gives, and
// where the tables do not lie aligned apart the whole pass is taken after all.
TEST(CommonTool, AdjustmentFromTheRecordsIsTheWholeSums) {
  const std::vector<uint8_t> font = fixtures::readFile(fixtures::oldFont("Reg")).value_or(std::vector<uint8_t>{});
  ASSERT_FALSE(font.empty());
  auto adjusted = [](std::vector<uint8_t> bytes, bool fromRecords) {
    EXPECT_TRUE(fromRecords ? sfnt::setCheckSumAdjustmentFromRecords(bytes) : sfnt::setCheckSumAdjustment(bytes));
    return bytes;
  };
  EXPECT_EQ(adjusted(font, true), adjusted(font, false));
  EXPECT_EQ(sfnt::sumWholeWords(adjusted(font, true)), sfnt::sumWholeWordsOfAdjusted(adjusted(font, true)));
  // A table record moved off its 4-byte boundary (onto bytes of the table before it).
  std::vector<uint8_t> shifted = font;
  sfnt::Directory d;
  ASSERT_TRUE(sfnt::readDirectory(shifted, &d));
  const size_t last = d.tables.size() - 1;
  const uint64_t offsetField = sfnt::recordChecksumOffset(last) + 4;
  shifted[offsetField + 3] = static_cast<uint8_t>(shifted[offsetField + 3] - 1);
  EXPECT_EQ(adjusted(shifted, true), adjusted(shifted, false));
}

// An empty table holds no bytes: wherever its record points inside the laid-out font (the
// offset of the table before it, a word inside it, the file's end), the tables' bytes are
// not taken for bytes outside every table, nor its end for the font's.
TEST(Layout, AnEmptyTableLeavesTheLayoutAsItIs) {
  // Offset table, two records, then 'cmap' at 44 (8 bytes, none zero); 'post' is empty.
  const auto fontWithEmptyAt = [](uint32_t emptyOffset, bool emptyFirst) {
    std::vector<uint8_t> font(52, 0);
    std::memcpy(font.data(), "OTTO\0\2", 6);
    const auto record = [&](size_t index, const char* tag, uint32_t offset, uint32_t length) {
      uint8_t* r = font.data() + 12 + 16 * index;
      std::memcpy(r, tag, 4);
      for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
      for (int i = 0; i < 4; ++i) r[12 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    };
    record(emptyFirst ? 1 : 0, "cmap", 44, 8);
    record(emptyFirst ? 0 : 1, "post", emptyOffset, 0);
    for (size_t i = 44; i < 52; ++i) font[i] = static_cast<uint8_t>(i);
    return font;
  };
  const struct {
    const char* what;
    uint32_t offset;
    bool first;
  } cases[] = {
      {"at the offset of the table before it, listed after it", 44, false},
      {"at the offset of the table before it, listed before it", 44, true},
      {"inside the table before it", 48, false},
      {"at the file's end", 52, false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> font = fontWithEmptyAt(c.offset, c.first);
    sfnt::Directory d;
    ASSERT_TRUE(sfnt::readDirectory(font, &d)) << c.what;
    const std::optional<sfnt::LayoutProblem> problem = sfnt::firstLayoutProblem(d);
    EXPECT_FALSE(problem) << c.what << ": " << problem->text;
  }
}

TEST(TagObjRecord, TakesTheRecordInHostOrder) {
  std::vector<uint8_t> file(400, 0);
  const uint8_t record[] = {'C', 'F', 'F', ' ', 0, 0, 0x10, 0, 0, 0, 1, 0x2C, 0, 0, 0, 0x36};
  std::memcpy(file.data() + 12, record, sizeof record);
  TagObj tag;
  ASSERT_TRUE(tag.CreateTagObject(2, std::span<const uint8_t>(file).subspan(12, 16), file));
  const _TableList list = tag.getTableList();
  EXPECT_EQ(0, std::memcmp(list.tag, "CFF ", 4));
  EXPECT_EQ(4096u, list.checksum);
  EXPECT_EQ(300u, list.offset);
  EXPECT_EQ(54u, list.length);
  EXPECT_EQ(56, tag.byte4length());
  EXPECT_EQ(file.data() + 300, tag.installedData().data());
  char name[5];
  tag.getTagName(name);
  EXPECT_EQ(0, std::memcmp(name, "CFF \0", 5));
}

TEST(TagObjRecord, RefusesATableOutsideTheFile) {
  std::vector<uint8_t> file(64, 0);
  struct Case {
    uint32_t offset, length;
  };
  for (const Case c : {Case{60, 5}, Case{65, 0}, Case{0xFFFFFFF0u, 0x20}, Case{0, 0xFFFFFFFFu}}) {
    uint8_t record[16] = {'h', 'e', 'a', 'd'};
    for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<uint8_t>(c.offset >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) record[12 + i] = static_cast<uint8_t>(c.length >> (24 - 8 * i));
    TagObj tag;
    EXPECT_FALSE(tag.CreateTagObject(2, record, file)) << c.offset << "+" << c.length;
  }
  TagObj tag;
  uint8_t shortRecord[15] = {};
  EXPECT_FALSE(tag.CreateTagObject(2, shortRecord, file));
  uint8_t lengthFive[16] = {'n', 'a', 'm', 'e', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 5};
  ASSERT_TRUE(tag.CreateTagObject(2, lengthFive, file));
  EXPECT_EQ(8, tag.byte4length());
}

TEST(Manager, StartsEmpty) {
  OpenTypeManager m;
  EXPECT_EQ(0u, m.tagCount());
  EXPECT_EQ(0u, m.verifyCheckSum());
  EXPECT_EQ(nullptr, m.getTagObjectIndex(0));
  EXPECT_EQ(nullptr, m.getTagObjectName("head"));
}

TEST(Progress, OverallPercentagesAndTexts) {
  const int32_t steps[] = {10, 20, 30, 40, 55, 65, 75, 90, 100};
  const int32_t expected[] = {69, 72, 76, 79, 84, 87, 91, 96, 99};
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(expected[i], update_progress::overall(steps[i], 3, 2)) << steps[i];
  EXPECT_EQ(41, update_progress::overall(65, 4, 1));
  EXPECT_EQ(43, update_progress::overall(75, 4, 1));
  EXPECT_EQ(65, update_progress::overall(65, 0, 0));  // a total below 1 counts as 1
}

TEST(Results, Names) {
  EXPECT_STREQ("UPDATE_SUCCESS", updateResultName(0));
  EXPECT_STREQ("UPDATE_ERR_READ_FONT", updateResultName(2));
  EXPECT_STREQ("UPDATE_ERR_DELETE_TEMP", updateResultName(12));
  EXPECT_STREQ("UNKNOWN", updateResultName(3));
}

}  // namespace
