// Carrying the installed serial (name ID 13) over into the revised font, the checksum
// adjustment and the verification of a written file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "sfnt/Checksum.h"
#include "tests/opentype/EngineTestSupport.h"

namespace {

using namespace engine_test;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Only the load runs before the serial is taken, with no revision built. The Macintosh serial
// stays one byte per character and the Windows one stays UTF-16BE, so 18 characters become 18 and
// 36 bytes.
TEST(Serial, TakesBothSerialsOfTheInstalledFont) {
  BuildRun run(oldFont(), {});
  ASSERT_EQ(UPDATE_SUCCESS, run.manager.loadOpenTypeDiff(kInstalledPath, nullptr, nullptr, 1, 0));
  ASSERT_TRUE(run.manager.takeSerialNumber());
  // The string ends at the first zero byte, so the comparison also shows that the Macintosh serial
  // is terminated right behind its last character.
  const std::string mac(reinterpret_cast<const char*>(run.manager.serialNumber().data()));
  EXPECT_EQ(fixtures::kOldSerial, mac);
  const std::string win = utf16be(fixtures::kOldSerial);
  EXPECT_EQ(0, std::memcmp(run.manager.serialNumberUni().data(), win.data(), win.size()));
  // For the 36 bytes of the Windows serial this is index 36, the first byte behind it.
  EXPECT_EQ(0, run.manager.serialNumberUni()[win.size()]);
}

// The revised records keep the lengths and places the new font gave them: a shorter serial is
// filled up with zeros, a longer one is cut, and no string moves.
TEST(Serial, PadsAndCutsIntoTheRevisedRecords) {
  const auto oldBytes = oldFont();
  const auto newBytes = newFont();
  BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
  ASSERT_EQ(UPDATE_SUCCESS, run.run());
  const auto& out = run.output();
  // Macintosh: 24 bytes in the new font, 18 serial bytes and 6 zero bytes.
  std::vector<uint8_t> mac = bytesOf(fixtures::kOldSerial);
  mac.resize(24, 0);
  EXPECT_EQ(mac, nameString(out, nameRecordAt(out, 1, 0, 0, 13)));
  // Windows: 24 bytes in the new font, the first 24 of the 36 serial bytes.
  const std::string win = utf16be(fixtures::kOldSerial).substr(0, 24);
  EXPECT_EQ(bytesOf(win), nameString(out, nameRecordAt(out, 3, 1, 0x409, 13)));
  // Nothing else of the name table changed.
  const size_t table = tableAt(out, "name");
  // A directory record holds the tag, then the checksum at 4, the offset at 8 and the length at
  // 12.
  const uint32_t length = getU32(out, recordAt(out, "name") + 12);
  // The output's table offset is used for the new font as well, which relies on the name table
  // lying at the same place in both.
  std::vector<uint8_t> expected(newBytes.begin() + table, newBytes.begin() + table + length);
  std::vector<uint8_t> got(out.begin() + table, out.begin() + table + length);
  const size_t storage = getU16(out, table + 4);
  // The two serial strings were checked above, so their bytes are copied from the output into the
  // expectation. Any difference that remains lies outside them.
  for (size_t r : {nameRecordAt(out, 1, 0, 0, 13), nameRecordAt(out, 3, 1, 0x409, 13)}) {
    const size_t at = storage + getU16(out, r + 10) - 0;
    for (size_t k = 0; k < getU16(out, r + 8); ++k) expected[at + k] = got[at + k];
  }
  EXPECT_EQ(expected, got);
  std::vector<uint8_t> padded = got;
  // A table's checksum counts whole four-byte words with zeros behind the end: a length of 350
  // would be summed as 352. The recorded sum must match the name table with the carried serial in
  // it.
  padded.resize((padded.size() + 3) & ~size_t{3}, 0);
  EXPECT_EQ(wordSum(padded), getU32(out, recordAt(out, "name") + 4));
}

TEST(Serial, TheFirstOfTwoMacintoshSerialsIsCarried) {
  auto font = oldFont();
  setU16(font, nameRecordAt(font, 1, 0, 0, 6) + 6, 13);  // the PostScript name now comes first as ID 13
  BuildRun run(font, diffFor(font, newFont()));
  ASSERT_EQ(UPDATE_SUCCESS, run.run());
  // The carried name has 20 characters, so 4 zero bytes fill the 24 of the revised record.
  std::vector<uint8_t> mac = bytesOf("VT-KoruminaTQzw5-Reg");
  mac.resize(24, 0);
  EXPECT_EQ(mac, nameString(run.output(), nameRecordAt(run.output(), 1, 0, 0, 13)));
}

// Only the new font's Windows record is relabelled, to platform 0, encoding 3, language 0. The
// installed font still has its Windows serial to take, and its first 24 bytes, 12 UTF-16 units,
// must land in the relabelled record.
TEST(Serial, RecordsOfOtherPlatformsTakeTheWindowsSerial) {
  const auto oldBytes = oldFont();
  auto newBytes = newFont();
  const size_t win = nameRecordAt(newBytes, 3, 1, 0x409, 13);
  setU16(newBytes, win, 0);
  setU16(newBytes, win + 2, 3);
  setU16(newBytes, win + 4, 0);
  BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
  ASSERT_EQ(UPDATE_SUCCESS, run.run());
  EXPECT_EQ(bytesOf(utf16be(fixtures::kOldSerial).substr(0, 24)),
            nameString(run.output(), nameRecordAt(run.output(), 0, 3, 0, 13)));
}

TEST(Serial, RevisedNameTableWithoutRecordsKeepsItsStrings) {
  const auto oldBytes = oldFont();
  auto newBytes = newFont();
  // A record count of 0 leaves the strings in the table with nothing pointing at them, so there is
  // no place to write a serial and the table must come out byte for byte.
  setU16(newBytes, tableAt(newBytes, "name") + 2, 0);
  BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
  ASSERT_EQ(UPDATE_SUCCESS, run.run());
  const auto& out = run.output();
  const size_t table = tableAt(out, "name");
  const uint32_t length = getU32(out, recordAt(out, "name") + 12);
  EXPECT_TRUE(std::equal(out.begin() + table, out.begin() + table + length, newBytes.begin() + table));
  // The checksum adjustment is still made when no serial was written.
  EXPECT_EQ(0xB1B0AFBAu, wordSum(out));
}

TEST(Serial, RevisedRecordsThatCannotBeFilledAreRefusedAfterSixtyFive) {
  const auto oldBytes = oldFont();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
  };
  const std::vector<Case> cases = {
      {"serial record of 256 bytes", [](auto& f) {
         const size_t r = nameRecordAt(f, 1, 0, 0, 13);
         // The table must have room for its 6-byte header, 12 bytes for each record and a 256-byte
         // string. The refusal then comes from the length, one more than the serial field holds,
         // and not from a string running past the table.
         ASSERT_GE(getU32(f, recordAt(f, "name") + 12), 6u + 12 * getU16(f, tableAt(f, "name") + 2) + 256);
         setU16(f, r + 8, 256);
         setU16(f, r + 10, 0);
       }},
      {"serial string past the table", [](auto& f) { setU16(f, nameRecordAt(f, 3, 1, 0x409, 13) + 10, 0x4000); }},
      {"records past the table", [](auto& f) { setU16(f, tableAt(f, "name") + 2, 0x1000); }},
      // Equal strings pooled into one: the licensee's serial would become the full name too.
      {"serial string shared with the full name", [](auto& f) {
         const size_t serial = nameRecordAt(f, 1, 0, 0, 13);
         const size_t full = nameRecordAt(f, 1, 0, 0, 4);
         setU16(f, serial + 8, getU16(f, full + 8));
         setU16(f, serial + 10, getU16(f, full + 10));
       }},
      {"serial string reaching into the next string", [](auto& f) {
         const size_t serial = nameRecordAt(f, 3, 1, 0x409, 13);
         const size_t full = nameRecordAt(f, 3, 1, 0x409, 4);
         // The string starts 2 bytes before the full name ends and is 4 long. With a full name at
         // offset 100 and 40 bytes long, it would cover 138 to 141, half of it behind the name.
         setU16(f, serial + 10, static_cast<uint16_t>(getU16(f, full + 10) + getU16(f, full + 8) - 2));
         setU16(f, serial + 8, 4);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh new font, so the damage does not add up. The diff is made from
    // the damaged font, which carries the damage into the revised image.
    auto newBytes = newFont();
    c.corrupt(newBytes);
    BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
    EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run()) << c.what;
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40, 55, 65}), run.progress.steps()) << c.what;
    EXPECT_EQ(0, run.fs.writeCount()) << c.what;
  }
}

// Tools that pool equal strings give equal serial placeholders one string (the Windows
// serial in English and Japanese, say). Records that start together and take the same serial
// are written alike and all carry it; a serial string shared by the Macintosh and a Windows
// record, or overlapping another from a different start, would write one serial over the
// other and is refused.
TEST(Serial, PooledSerialStringsOfOneSerialAreAllFilled) {
  const auto oldBytes = oldFont();
  // The revised Windows PostScript name record turned into another serial record on the
  // Windows serial's string (the PostScript name itself is not needed here).
  struct Case {
    const char* what;
    uint16_t platform, encoding, language;
    uint16_t startAfter, length;  // from the Windows serial's string; length 0: all of it
    bool filled;
  };
  const Case cases[] = {
      {"Windows serial in English and Japanese", 3, 1, 0x411, 0, 0, true},
      {"Unicode platform and Windows serial", 0, 3, 0, 0, 0, true},
      {"shorter Windows serial from the same start", 3, 1, 0x411, 0, 10, true},
      {"Windows serials from different starts", 3, 1, 0x411, 2, 10, false},
      {"Macintosh and Windows serial", 1, 0, 11, 0, 0, false},
  };
  const std::string win = utf16be(fixtures::kOldSerial);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto newBytes = newFont();
    const size_t serial = nameRecordAt(newBytes, 3, 1, 0x409, 13);
    const size_t pooled = nameRecordAt(newBytes, 3, 1, 0x409, 6);
    for (const auto& [at, v] : {std::pair{0, c.platform}, {2, c.encoding}, {4, c.language}, {6, uint16_t{13}}})
      setU16(newBytes, pooled + at, v);
    setU16(newBytes, pooled + 8, c.length != 0 ? c.length : getU16(newBytes, serial + 8));
    setU16(newBytes, pooled + 10, static_cast<uint16_t>(getU16(newBytes, serial + 10) + c.startAfter));
    BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
    if (!c.filled) {
      EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run());
      EXPECT_EQ(0, run.fs.writeCount());
      continue;
    }
    ASSERT_EQ(UPDATE_SUCCESS, run.run());
    const auto& out = run.output();
    // The revised font is laid out as NEW is: the records stand where they stood.
    for (size_t r : {serial, pooled}) {
      const std::vector<uint8_t> got = nameString(out, r);
      EXPECT_EQ(std::vector<uint8_t>(win.begin(), win.begin() + static_cast<long>(got.size())), got);
    }
    EXPECT_TRUE(sfnt::isWholeFont(out));
  }
}

// A revised serial string laid over the name records themselves: writing it would change
// the records still to be filled (here the next serial record's length grows to 384 bytes,
// past the 255-byte serial field) and leave a broken name table. Refused before any byte of
// the image changes.
TEST(Serial, RevisedSerialOverTheNameRecordsIsRefused) {
  auto oldBytes = oldFont();
  const size_t oldMac = nameRecordAt(oldBytes, 1, 0, 0, 13);
  const size_t oldMacString = tableAt(oldBytes, "name") + getU16(oldBytes, tableAt(oldBytes, "name") + 4) +
                              getU16(oldBytes, oldMac + 10);
  // The first two serial bytes become 0x0180, which is 384 when read as a big-endian length.
  oldBytes[oldMacString] = 0x01;
  oldBytes[oldMacString + 1] = 0x80;

  auto newBytes = newFont();
  const size_t table = tableAt(newBytes, "name");
  const uint16_t count = getU16(newBytes, table + 2);
  const uint16_t storage = getU16(newBytes, table + 4);
  // 0x180 is 384: a string of that length from the table's start would still fit in the table, so
  // a bounds check alone would not catch the grown record.
  ASSERT_GE(getU32(newBytes, recordAt(newBytes, "name") + 12), 0x180u);
  // String storage from the table's start, every string where it was.
  setU16(newBytes, table + 4, 0);
  for (size_t k = 0; k < count; ++k) {
    const size_t r = table + 6 + 12 * k;
    // Offsets count from the storage start, which is now 0. With a former start of 150, a string
    // at offset 20 gets offset 170 and stays on the same bytes.
    setU16(newBytes, r + 10, static_cast<uint16_t>(getU16(newBytes, r + 10) + storage));
  }
  const size_t mac = nameRecordAt(newBytes, 1, 0, 0, 13);
  const size_t win = nameRecordAt(newBytes, 3, 1, 0x409, 13);
  // The Macintosh record has to come before the Windows one, so that filling records in order
  // would change the Windows length before it is used.
  ASSERT_LT(mac, win);
  setU16(newBytes, mac + 8, 2);
  setU16(newBytes, mac + 10, static_cast<uint16_t>(win + 8 - table));  // over the Windows record's length
  setU16(newBytes, win + 10, 0);

  auto run = std::make_unique<BuildRun>(oldBytes, diffFor(oldBytes, newBytes));
  EXPECT_EQ(UPDATE_ERR_READ_FONT, run->run());
  EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40, 55, 65}), run->progress.steps());
  EXPECT_EQ(0, run->fs.writeCount());
}

// A format 1 name table follows its records with the language-tag count and records, and
// may hold language-tag strings: a revised serial string laid over either would rewrite
// them with each licensee's serial (here the count becomes "KR", 19282 records, and the
// table no longer reads). Refused before any byte of the image changes.
TEST(Serial, RevisedSerialOverTheLanguageTagsIsRefused) {
  const auto oldBytes = oldFont();
  // The revised name table as format 1 with one language tag: its first record (not a full
  // name or a serial) gives way to the count and the tag record, which the string storage
  // now begins with, followed by the tag's string "en".
  const auto withLanguageTag = [](std::vector<uint8_t>& f) {
    const size_t table = tableAt(f, "name");
    const uint16_t count = getU16(f, table + 2);
    const uint16_t storage = getU16(f, table + 4);
    ASSERT_NE(4, getU16(f, table + 6 + 6));
    ASSERT_NE(13, getU16(f, table + 6 + 6));
    std::copy(f.begin() + static_cast<long>(table + 6 + 12), f.begin() + static_cast<long>(table + 6 + 12 * count),
              f.begin() + static_cast<long>(table + 6));
    const size_t last = table + 6 + 12 * (count - 1);
    const uint16_t recordsEnd = static_cast<uint16_t>(6 + 12 * (count - 1));
    setU16(f, table, 1);
    setU16(f, table + 2, static_cast<uint16_t>(count - 1));
    setU16(f, table + 4, recordsEnd);
    for (size_t k = 0; k + 1 < count; ++k) {
      const size_t r = table + 6 + 12 * k;
      setU16(f, r + 10, static_cast<uint16_t>(getU16(f, r + 10) + storage - recordsEnd));
    }
    setU16(f, last, 1);
    setU16(f, last + 2, 2);
    setU16(f, last + 4, 6);
    f[last + 6] = 'e';
    f[last + 7] = 'n';
  };
  struct Case {
    const char* what;
    uint16_t serialLength, serialOffset;  // of the Macintosh serial, from the string storage
  };
  const Case cases[] = {
      {"serial string over the language-tag count", 2, 0},
      {"serial string over the language-tag record", 2, 4},
      {"serial string shared with the language tag's string", 2, 6},
  };
  {
    auto newBytes = newFont();
    withLanguageTag(newBytes);
    BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
    ASSERT_EQ(UPDATE_SUCCESS, run.run()) << "the format 1 table itself";
  }
  for (const Case& c : cases) {
    auto newBytes = newFont();
    withLanguageTag(newBytes);
    const size_t mac = nameRecordAt(newBytes, 1, 0, 0, 13);
    setU16(newBytes, mac + 8, c.serialLength);
    setU16(newBytes, mac + 10, c.serialOffset);
    BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
    EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run()) << c.what;
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40, 55, 65}), run.progress.steps()) << c.what;
    EXPECT_EQ(0, run.fs.writeCount()) << c.what;
  }
}

TEST(Serial, RevisedFontWithoutHeadIsRefusedAfterSeventyFive) {
  auto oldBytes = oldFont();
  auto newBytes = newFont();
  // Renaming the directory entry in both fonts hides head and leaves the table's bytes in place.
  // The adjustment is a field of head, so the build gets past the serial and stops at the step
  // that sets it.
  for (auto* f : {&oldBytes, &newBytes}) std::memcpy(f->data() + recordAt(*f, "head"), "BASE", 4);
  BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
  EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run());
  EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40, 55, 65, 75}), run.progress.steps());
  EXPECT_EQ(0, run.fs.writeCount());
}

// A font can lack a serial in two ways shown here: its directory has no name entry, or its name
// table counts no records. Both are read errors and leave the serial unset.
TEST(Serial, NoNameTableMeansNoSerial) {
  auto font = oldFont();
  std::memcpy(font.data() + recordAt(font, "name"), "EBDT", 4);
  BuildRun run(font, {});
  EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run());
  EXPECT_FALSE(run.serial);
  auto empty = oldFont();
  setU16(empty, tableAt(empty, "name") + 2, 0);
  BuildRun none(empty, {});
  EXPECT_EQ(UPDATE_ERR_READ_FONT, none.run());
  EXPECT_FALSE(none.serial);
}

TEST(Serial, StepsNeedARevisedImage) {
  platform::MemoryFileSystem fs;
  OpenTypeManager m(fs);
  fixtures::ProgressRecorder rec;
  _sfntHeader h{};
  // The header claims 13 tables, so it is the lack of a built image that stops both steps, before
  // either reports progress.
  h.numTables = 13;
  EXPECT_EQ(UPDATE_ERR_READ_FONT, m.changeSerialNumber(kInstalledPath, h, fixtures::ProgressRecorder::callback, &rec, 1, 0));
  EXPECT_EQ(UPDATE_ERR_READ_FONT, m.setCheckSumAdjustment(kInstalledPath, h, fixtures::ProgressRecorder::callback, &rec, 1, 0));
  EXPECT_TRUE(rec.reports.empty());
}

// Every font sums to 0xB1B0AFBA once its checksum adjustment is set, the old one included:
// a sum cannot tell what landed from what was there. The bytes are compared with the image.
TEST(Verification, ComparesTheBytesWithTheBuiltImage) {
  const auto oldBytes = oldFont();
  BuildRun run(oldBytes, diffFor(oldBytes, newFont()));
  ASSERT_EQ(UPDATE_SUCCESS, run.run());
  const std::vector<uint8_t> image = run.output();
  // Equal sums are the premise here: if they differed, the refusal of the old font below would not
  // show that bytes are compared.
  ASSERT_EQ(wordSum(oldBytes), wordSum(image));
  run.fs.setFile("/landed", image);
  run.fs.setFile("/old", oldBytes);
  std::vector<uint8_t> longer = image;
  // A zero byte adds nothing to a sum of words, so only the size or the bytes can give this file
  // away.
  longer.push_back(0);
  run.fs.setFile("/longer", longer);
  run.fs.setFile("/shorter", std::vector<uint8_t>(image.begin(), image.end() - 4));
  const uint32_t sum = run.manager.verifyCheckSum();
  EXPECT_TRUE(run.manager.compareFontData("/landed", sum));
  // The right bytes are not enough: the sum handed in has to match too.
  EXPECT_FALSE(run.manager.compareFontData("/landed", sum + 1));
  EXPECT_FALSE(run.manager.compareFontData("/old", sum));
  EXPECT_FALSE(run.manager.compareFontData("/longer", sum));
  EXPECT_FALSE(run.manager.compareFontData("/shorter", sum));
  EXPECT_FALSE(run.manager.compareFontData("/missing", sum));

  // Without a built image nothing verifies.
  OpenTypeManager fresh(run.fs);
  // The file and the sum are the ones accepted above; only the manager is new.
  EXPECT_FALSE(fresh.compareFontData("/landed", sum));
}

}  // namespace
