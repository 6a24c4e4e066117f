// The writer's bytes, field by field, and what the application's loader reads back from them.
#include <gtest/gtest.h>

#include <cstring>

#include "diff/MakeSabunData.h"
#include "diff/DiffWriter.h"

namespace {

// Reads four bytes, highest first: 01 02 03 04 gives 0x01020304. Each byte is widened before its
// shift, because a byte of 0x80 or more promoted to int and shifted by 24 would reach the sign
// bit. The index is not checked, so assert the size of the buffer before calling.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

diff::DiffHeader header(const char* name) {
  diff::DiffHeader h;
  // Copies no terminator, so a name may fill all 32 bytes of the field but must not be longer.
  std::memcpy(h.fontName.data(), name, std::strlen(name));
  h.fontVersion = 0x00010000;
  h.fontLength = 0x01020304;
  h.createTime = 0x00000000E1A2B3C4ULL;
  return h;
}

TEST(DiffWriter, OneEntryWithOneCopyAndTwoInsertedBytesIs101Bytes) {
  const std::vector<uint8_t> newTable = {9, 9, 9, 9, 0xAB, 0xCD};
  diff::DiffEntry e;
  e.tag = sfnt::makeTag("CFF ");
  e.tablePos = 0;
  e.dataPos = 0;
  e.upDataLength = 6;
  e.upDataOffset = 28;
  e.changed = true;
  e.delta.copies = {{10, 4, 0}};
  e.delta.inserts = {{4, 2}};
  e.newTable = newTable;
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(diff::writeDiff(header("VT-KoruminaTQzw5-Reg"), {e}, &out, &error)) << error;

  // 53 bytes of header, 18 for the one tag entry and 30 for its block: two counts of 4, a copy
  // record of 12, an insert record of 8 and 2 data bytes. The reads below index without a check,
  // so a wrong size has to end the test here.
  ASSERT_EQ(out.size(), 101u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "VTTP");
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 24), "VT-KoruminaTQzw5-Reg");
  EXPECT_TRUE(std::all_of(out.begin() + 24, out.begin() + 36, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(be32(out, 36), 0x00010000u);
  EXPECT_EQ(be32(out, 40), 0x01020304u);
  EXPECT_EQ(out[44], 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 45, out.begin() + 53),
            (std::vector<uint8_t>{0, 0, 0, 0, 0xE1, 0xA2, 0xB3, 0xC4}));
  EXPECT_EQ(std::string(out.begin() + 53, out.begin() + 57), "CFF ");
  EXPECT_EQ(be32(out, 59), 71u);  // sabunOffset: right behind the tag table
  EXPECT_EQ(be32(out, 63), 6u);
  EXPECT_EQ(be32(out, 67), 28u);
  EXPECT_EQ(be32(out, 71), 1u);  // copy count
  EXPECT_EQ(be32(out, 75), 10u);
  EXPECT_EQ(be32(out, 79), 4u);
  EXPECT_EQ(be32(out, 83), 0u);
  EXPECT_EQ(be32(out, 87), 1u);  // insert count
  EXPECT_EQ(be32(out, 91), 4u);
  EXPECT_EQ(be32(out, 95), 2u);
  // The block carries bytes 4 and 5 of the new table, the range of the insert. The four 9s are
  // left out, since the copy record fetches them from the old table.
  EXPECT_EQ(out[99], 0xAB);
  EXPECT_EQ(out[100], 0xCD);

  MakeSabunData loaded;
  ASSERT_TRUE(loaded.loadSabunBytes(out));
  const SabunTagObject* entry = loaded.getSabunTagTableNum(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isUpdateFlag());
  ASSERT_EQ(entry->getOldCopyArraySize(), 1);
  EXPECT_EQ(entry->getOldTagObject(0)->getOldFontStruct().src_offset, 10u);
  ASSERT_EQ(entry->getNewCopyArraySize(), 1);
  auto data = entry->getNewTagObject(0)->getData();
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), (std::vector<uint8_t>{0xAB, 0xCD}));
}

TEST(DiffWriter, UnchangedEntriesHaveNoBlockAndAFullNameIsNotTerminated) {
  diff::DiffEntry a, b;
  a.tag = sfnt::makeTag("head");
  a.tablePos = 1;
  a.dataPos = 0;
  a.upDataLength = 54;
  a.upDataOffset = 44;
  b.tag = sfnt::makeTag("name");
  b.tablePos = 0;
  b.dataPos = 1;
  b.upDataLength = 100;
  b.upDataOffset = 100;
  std::vector<uint8_t> out;
  std::string error;
  const char* fullName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 bytes
  ASSERT_TRUE(diff::writeDiff(header(fullName), {a, b}, &out, &error)) << error;
  ASSERT_EQ(out.size(), 53u + 2 * 18u);
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 36), fullName);
  // An entry without a block has offset 0, which no real block can have because the header lies
  // there. The second entry starts at 53 + 18 = 71.
  EXPECT_EQ(be32(out, 53 + 6), 0u);
  EXPECT_EQ(be32(out, 71 + 6), 0u);
  EXPECT_EQ(out[53 + 4], 1);
  EXPECT_EQ(out[71 + 5], 1);
}

TEST(DiffWriter, RefusesRecordsOutsideTheRevisedTable) {
  const std::vector<uint8_t> newTable(8, 1);
  diff::DiffEntry e;
  e.tag = sfnt::makeTag("CFF ");
  e.upDataLength = 8;
  e.changed = true;
  e.newTable = newTable;
  std::vector<uint8_t> out;
  std::string error;
  // Four bytes are wanted at 8, or eight at 4: either way the record ends at 12, past the 8 bytes
  // of the table.
  e.delta.copies = {{0, 8, 4}};
  EXPECT_FALSE(diff::writeDiff(header("x"), {e}, &out, &error));
  e.delta.copies.clear();
  // The insert ends at 6 + 4 = 10, again past 8. The copies are cleared first so that this refusal
  // can come from the insert alone.
  e.delta.inserts = {{6, 4}};
  EXPECT_FALSE(diff::writeDiff(header("x"), {e}, &out, &error));
  EXPECT_TRUE(out.empty());
}

}  // namespace
