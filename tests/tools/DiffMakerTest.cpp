// `make` on the fixture family: the header and tag table it writes, its determinism, and a
// table of one-field corruptions of the old or the new font that it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "diff/MakeSabunData.h"
#include "manifest/Manifest.h"
#include "tests/fixtures/DiffBuilder.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/LargeFont.h"
#include "tests/support/TempDir.h"
#include "tests/support/TracedChild.h"
#include "tools/DiffApply.h"
#include "tools/DiffInspect.h"
#include "tools/DiffMaker.h"
#include "tools/DiffVerify.h"
#include "tools/InputFile.h"
#include "tools/JsonText.h"
#include "tools/OutputFile.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Unicode.h"
#include "sfnt/Checksum.h"
#include "sfnt/Directory.h"
#include "sfnt/NameTable.h"

namespace {

// A fixed creation time keeps the diffs repeatable. Seconds since 1970 are moved to the 1904 epoch
// of LONGDATETIME; 1700000000 is 2023-11-14T22:13:20Z, the text that the inspect test looks for.
constexpr uint64_t kStamp = 1700000000 + tools::kLongDateTimeUnixOffset;
// The default state, which inspectDiff reports as "absent".
const manifest::ManifestFile kNoManifest;

// Both versions of one weight. Tests keep one good Pair and damage a copy of it, so that cases do
// not affect each other.
struct Pair {
  std::vector<uint8_t> oldBytes, newBytes;
};

// A fixture that cannot be read becomes an empty vector without a failure here, so such a fault
// first shows in a later check of the test.
Pair load(const std::string& weight) {
  Pair p;
  p.oldBytes = fixtures::readFile(fixtures::oldFont(weight)).value_or(std::vector<uint8_t>{});
  p.newBytes = fixtures::readFile(fixtures::newFont(weight)).value_or(std::vector<uint8_t>{});
  return p;
}

// Leaves fs and newFile unset, so make works from the bytes in memory; the test of the trial build
// sets both itself. The two names matter, because the tests expect an error to start with the name
// of the font at fault.
tools::MakeInput inputOf(const Pair& p) {
  tools::MakeInput in;
  in.oldName = "OLD.otf";
  in.newName = "NEW.otf";
  in.oldBytes.assign(p.oldBytes.begin(), p.oldBytes.end());
  in.newBytes.assign(p.newBytes.begin(), p.newBytes.end());
  in.createTime = kStamp;
  return in;
}

tools::MakeOutcome make(const Pair& p) { return tools::makeDiff(inputOf(p)); }

// An EXPECT records the failure but still returns, so after a failed read the caller goes on with
// whatever readDirectory left in f.
sfnt::Directory directoryOf(const std::vector<uint8_t>& bytes) {
  sfnt::Directory f;
  std::string error;
  EXPECT_TRUE(sfnt::readDirectory(bytes, &f, &error)) << error;
  return f;
}

// Writes v big-endian, as sfnt fields are stored: 33 becomes the bytes 00 21. Both at and at + 1
// must lie inside b.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// Offset in the file of a table's directory record, not of the table's data. The records follow
// the 12-byte header at 16 bytes each, so the record with index 2 starts at 12 + 2 * 16 = 44. With
// a tag that occurs twice the first record is taken.
size_t recordAt(const std::vector<uint8_t>& bytes, const char (&tag)[5]) {
  sfnt::Directory f = directoryOf(bytes);
  for (size_t i = 0; i < f.tables.size(); ++i) {
    if (f.tables[i].tag == sfnt::makeTag(tag)) return kSfntHeaderSize + kTableRecordSize * i;
  }
  // The test has failed at this point; the 0 only lets the caller finish, and would point it at
  // the start of the file.
  ADD_FAILURE() << "no table " << tag;
  return 0;
}

// Offset in the file of OLD's Macintosh full-name record, and of its string.
std::pair<size_t, size_t> fullNameAt(const std::vector<uint8_t>& bytes) {
  sfnt::Directory f = directoryOf(bytes);
  const sfnt::TableRecord* name = f.find(sfnt::makeTag("name"));
  sfnt::NameTable names;
  EXPECT_TRUE(sfnt::readNameTable(f.data(*name), &names));
  const sfnt::NameRecord* full = names.macintoshFullName();
  // full points into names.records, so the pointer difference is the index of the record, from
  // which its place in the file follows.
  size_t index = static_cast<size_t>(full - names.records.data());
  // The record lies after the name table's header, while tableOffset counts from the start of the
  // table; adding the table's own offset turns both into file offsets.
  return {name->offset + sfnt::name::kHeaderSize + sfnt::name::kRecordSize * index, name->offset + full->tableOffset};
}

// For each weight, make's output is loaded back through MakeSabunData and compared field by field
// with the directory of NEW, then its manifest with the tables of both fonts. Expected values are
// computed from the fixtures' bytes, so a changed fixture needs no edit here unless its name, its
// revision or the kind of warning changes.
TEST(DiffMaker, FixtureFamilyHeaderAndTagTable) {
  for (const std::string& weight : fixtures::weights()) {
    SCOPED_TRACE(weight);
    Pair p = load(weight);
    tools::MakeOutcome out = make(p);
    ASSERT_TRUE(out.ok) << out.error;
    // The new fixtures carry a shorter Windows serial placeholder than the old ones.
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_NE(out.warnings[0].find("shorter"), std::string::npos);

    MakeSabunData diff;
    ASSERT_TRUE(diff.loadSabunBytes(out.diff));
    _UPDATE_HEADER h = diff.getUpdateHeader();
    // strnlen, because a name that fills the 32-byte field leaves no room for a NUL.
    EXPECT_EQ(std::string(h.font_name, strnlen(h.font_name, 32)), fixtures::fullName(weight));
    EXPECT_EQ(h.font_version, fixtures::kOldFontRevision);
    EXPECT_EQ(h.font_length, p.newBytes.size());
    uint64_t stamp = 0;
    // The eight bytes are stored with the highest first, so each step shifts the earlier ones up
    // by 8 bits.
    for (uint8_t b : h.createtime) stamp = stamp << 8 | b;
    EXPECT_EQ(stamp, kStamp);

    sfnt::Directory oldFont = directoryOf(p.oldBytes), newFont = directoryOf(p.newBytes);
    // These two are ASSERTs since the loop below indexes the entries by the position of NEW's
    // tables.
    ASSERT_EQ(h.tagNum, newFont.header.numTables);
    ASSERT_EQ(diff.entryCount(), newFont.tables.size());
    size_t changed = 0;
    for (size_t i = 0; i < newFont.tables.size(); ++i) {
      const sfnt::TableRecord& r = newFont.tables[i];
      _UPDATE_TAG_TABLE e = diff.entryAt(i)->getUpdateTagTable();
      EXPECT_EQ(std::memcmp(e.name, r.tag.data(), 4), 0);
      EXPECT_EQ(e.tablePos, i);
      EXPECT_EQ(e.up_datalength, r.length);
      EXPECT_EQ(e.up_dataOffset, r.offset);
      // tablePos is a table's place in the directory, dataPos its place in the order of the data.
      // Counting the tables that start earlier gives the latter: the table whose data comes third
      // in the file has two before it, hence dataPos 2.
      size_t before = 0;
      for (const auto& other : newFont.tables) before += other.offset < r.offset;
      EXPECT_EQ(e.dataPos, before);
      auto o = oldFont.data(*oldFont.find(r.tag)), n = newFont.data(r);
      // The form of std::equal with four iterators also compares the lengths, so tables of
      // different size count as changed without reading past the shorter one.
      bool same = std::equal(o.begin(), o.end(), n.begin(), n.end());
      if (r.tag == sfnt::makeTag("name")) {
        // Carried whole in one insert record, so that no licensee's serial length moves it.
        const SabunTagObject* entry = diff.entryAt(i);
        ASSERT_TRUE(entry->isUpdateFlag());
        EXPECT_TRUE(entry->oldCopies().empty());
        ASSERT_EQ(1u, entry->newCopies().size());
        EXPECT_EQ(0u, entry->newCopies()[0].getNewStructFont().offset);
        EXPECT_EQ(r.length, entry->newCopies()[0].getNewStructFont().length);
      } else {
        // A sabunOffset of 0 marks a table taken over from OLD unchanged, so it must be 0 exactly
        // where the bytes of both versions are equal. The name table is exempt, because it is
        // carried whole.
        EXPECT_EQ(e.sabunOffset == 0, same) << sfnt::tagText(r.tag);
      }
      changed += !same;
    }
    EXPECT_GE(changed, 3u);  // head, name and CFF at least

    // The manifest lists both versions' tables in directory order, with their masked sums.
    std::string reason;
    // The manifest is held as text but parsed as bytes, hence the cast. The span only refers to
    // out.manifest, which lives until the end of the round.
    const auto sums = manifest::parseManifest(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.manifest.data()), out.manifest.size()), &reason);
    ASSERT_TRUE(sums) << reason;
    for (auto [font, side] : {std::pair{&oldFont, manifest::Side::Old}, std::pair{&newFont, manifest::Side::New}}) {
      ASSERT_EQ(font->tables.size(), sums->tables(side).size());
      for (size_t i = 0; i < font->tables.size(); ++i)
        EXPECT_EQ(manifest::tableSum(font->tables[i].tag, font->data(font->tables[i])), sums->tables(side)[i]);
    }

    EXPECT_EQ(make(p).diff, out.diff);  // deterministic
  }
}

// One row of the table below. ofOld picks the font to damage and also the file name with which the
// error must begin.
struct Corruption {
  std::string name;
  bool ofOld;
  std::function<void(std::vector<uint8_t>&)> corrupt;
  std::string expected;  // part of the message
};

// Each row damages one thing in a fresh copy of a good pair. make must then fail, give no diff,
// start its message with the name of the damaged font and state the rule that was broken.
TEST(DiffMaker, RefusesWhatTheFormatCannotExpress) {
  const Pair good = load("Reg");
  // Offsets used by the rows: bytes 4 and 5 of the file hold the table count and 6 and 7
  // searchRange. In a table record the checksum is at 4. In a name record the platform is at 0 and
  // the length at 8, so writing platform 2 over a Macintosh record (platform 1) hides it.
  // checkSumAdjustment fills bytes 8 to 11 of head. An XOR with 1 is used where any other value
  // will do, since it is sure to change the byte.
  const std::vector<Corruption> table = {
      {"old not OTTO", true, [](auto& b) { std::memcpy(b.data(), "true", 4); }, "not an OpenType font with CFF outlines"},
      {"new TrueType", false, [](auto& b) { std::memcpy(b.data(), "\0\1\0\0", 4); }, "not an OpenType font with CFF"},
      {"old unknown tag", true, [](auto& b) { std::memcpy(&b[recordAt(b, "post")], "DSIG", 4); },
       "'DSIG' is not one of the 17"},
      {"new table set", false, [](auto& b) { std::memcpy(&b[recordAt(b, "VORG")], "EBDT", 4); }, "'EBDT' is not in"},
      {"new tag twice", false, [](auto& b) { std::memcpy(&b[recordAt(b, "VORG")], "vmtx", 4); }, "occurs twice"},
      {"new table count", false, [](auto& b) { put16(b, 4, static_cast<uint16_t>(((b[4] << 8) | b[5]) - 1)); },
       "tables, OLD.otf has"},
      {"new searchRange", false, [](auto& b) { put16(b, 6, static_cast<uint16_t>(((b[6] << 8) | b[7]) + 16)); },
       "offset table"},
      {"old without Macintosh full name", true, [](auto& b) { put16(b, fullNameAt(b).first, 2); },
       "has no Macintosh full name"},
      {"old full name with NUL", true, [](auto& b) { b[fullNameAt(b).second + 2] = 0; }, "holds a NUL"},
      {"old full name not UTF-8", true, [](auto& b) { b[fullNameAt(b).second + 2] = 0xFF; }, "not valid UTF-8"},
      {"old full name of 33 bytes", true, [](auto& b) { put16(b, fullNameAt(b).first + 8, 33); },
       "33 bytes long"},
      {"new wrong checksum", false, [](auto& b) { b[recordAt(b, "CFF ") + 4] ^= 1; }, "directory checksum"},
      // name's and head's follow from the serial, but NEW's own must be right for its bytes.
      {"new wrong name checksum", false, [](auto& b) { b[recordAt(b, "name") + 7] ^= 1; },
       "directory checksum of table 'name' is 0x"},
      {"new wrong head checksum", false, [](auto& b) { b[recordAt(b, "head") + 7] ^= 1; },
       "(checkSumAdjustment taken as zero); the revised font would not equal it"},
      {"new wrong checkSumAdjustment", false,
       [](auto& b) { b[directoryOf(b).find(sfnt::makeTag("head"))->offset + 11] ^= 1; },
       "head.checkSumAdjustment is 0x"},
      {"new padding not zero", false,
       [](auto& b) {
         sfnt::Directory f = directoryOf(b);
         const sfnt::TableRecord* head = f.find(sfnt::makeTag("head"));
         b[head->offset + head->length] = 1;  // head is 54 bytes: two padding bytes follow
       },
       "not zero padding"},
      {"new table outside the file", false,
       [](auto& b) { b.resize(b.size() - 8); }, "lies outside the file"},
      {"new with bytes after its last table", false, [](auto& b) { b.resize(b.size() + 4, 0); },
       "a revised font ends exactly there"},
  };
  for (const Corruption& c : table) {
    SCOPED_TRACE(c.name);
    // A new copy for each row; otherwise the damage of earlier rows would add up, and a later row
    // could be refused for the wrong reason.
    Pair p = good;
    c.corrupt(c.ofOld ? p.oldBytes : p.newBytes);
    tools::MakeOutcome out = make(p);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.diff.empty());
    EXPECT_NE(out.error.find(c.expected), std::string::npos) << out.error;
    // rfind with position 0 can only match at the start, so this tests what the message begins
    // with.
    EXPECT_EQ(out.error.rfind(c.ofOld ? "OLD.otf" : "NEW.otf", 0), 0u) << out.error;
  }
}

// "new" is only for a font that is what make requires of NEW, beyond its tables: one field of
// a good NEW broken gives "neither" with the rule named; OLD is judged by its tables alone.
TEST(DiffVerify, NewOnlyWhereTheFontIsLaidOutAndChecksummedAsEveryNew) {
  const Pair good = load("Reg");
  const tools::MakeOutcome made = make(good);
  ASSERT_TRUE(made.ok) << made.error;
  std::string reason;
  const auto sums = manifest::parseManifest(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(made.manifest.data()), made.manifest.size()), &reason);
  ASSERT_TRUE(sums) << reason;
  // The record is returned by value: the Directory it is found in is a temporary that ends with
  // this statement, so a pointer to the record would dangle.
  auto headOf = [](const std::vector<uint8_t>& b) { return *directoryOf(b).find(sfnt::makeTag("head")); };
  // Rows with ofOld start from the old font, the others from the new one. The old font with a
  // wrong checksum must still be Old, while the same kind of damage turns New into Neither. "74 72
  // 75 65" is the word "true" in hexadecimal.
  const struct {
    std::string name;
    bool ofOld;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    tools::VerifyReport::Verdict verdict;
    std::string problem;  // the start of the one problem told; empty: none
  } table[] = {
      {"new as it is", false, [](auto&) {}, tools::VerifyReport::New, ""},
      {"old as it is", true, [](auto&) {}, tools::VerifyReport::Old, ""},
      {"old with a wrong checksum", true, [](auto& b) { b[recordAt(b, "CFF ") + 7] ^= 1; }, tools::VerifyReport::Old, ""},
      {"wrong checksum", false, [](auto& b) { b[recordAt(b, "cmap") + 7] ^= 1; }, tools::VerifyReport::Neither,
       "directory checksum of table 'cmap' is 0x"},
      {"wrong head checksum", false, [](auto& b) { b[recordAt(b, "head") + 7] ^= 1; }, tools::VerifyReport::Neither,
       "directory checksum of table 'head' is 0x"},
      {"wrong checkSumAdjustment", false, [&](auto& b) { b[headOf(b).offset + 11] ^= 1; },
       tools::VerifyReport::Neither, "head.checkSumAdjustment is 0x"},
      {"padding not zero", false, [&](auto& b) { b[headOf(b).offset + headOf(b).length] = 1; },
       tools::VerifyReport::Neither, "byte "},
      {"zeros after the last table", false, [](auto& b) { b.resize(b.size() + 4, 0); }, tools::VerifyReport::Neither,
       "is " + std::to_string(good.newBytes.size() + 4) + " bytes, but its last table"},
      {"TrueType version", false, [](auto& b) { std::memcpy(b.data(), "true", 4); }, tools::VerifyReport::Neither,
       "not an OpenType font with CFF outlines: its first four bytes are 74 72 75 65"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> font = c.ofOld ? good.oldBytes : good.newBytes;
    c.corrupt(font);
    tools::VerifyReport plain, json;
    std::string error;
    // The font is verified twice, once for plain text and once for JSON, since the flag changes
    // the form of report.text.
    ASSERT_TRUE(tools::verifyFont("F.otf", font, *sums, false, &plain, &error)) << error;
    ASSERT_TRUE(tools::verifyFont("F.otf", font, *sums, true, &json, &error)) << error;
    EXPECT_EQ(plain.verdict, c.verdict);
    if (c.problem.empty()) {
      EXPECT_TRUE(plain.problems.empty());
      EXPECT_NE(json.text.find("\"problems\": []"), std::string::npos) << json.text;
      // An Old or New verdict has no problem to show, so the checks below, which read problems[0],
      // do not apply.
      continue;
    }
    // One damaged field must give one problem and no follow-on ones. A changed checkSumAdjustment,
    // for example, must not also be told as a wrong checksum of head, because that sum is taken
    // with the adjustment as zero.
    ASSERT_EQ(plain.problems.size(), 1u);
    EXPECT_EQ(plain.problems[0].rfind(c.problem, 0), 0u) << plain.problems[0];
    // The whole text is fixed here: the verdict line, then the problem indented by two spaces.
    EXPECT_EQ(plain.text, "F.otf: neither the old nor the new version\n  " + plain.problems[0] + "\n");
    EXPECT_NE(json.text.find("\"problems\": [" + tools::jsonString(plain.problems[0]) + "]"), std::string::npos)
        << json.text;
  }
}

TEST(DiffMaker, CorruptedFontsAreRefusedOrReproducedNeverMisread) {
  // Single-byte corruptions of the directory, head and name area of either font: make either
  // refuses with a message or its trial build reproduced the (corrupted) new font.
  const Pair good = load("Reg");
  // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so the round
  // number in a failure message leads back to the same corruption. One more call of rng() in the
  // loop would change the rounds that follow it.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    Pair p = good;
    // Even rounds damage OLD, odd ones NEW. The reference lets one statement below write into
    // whichever copy was picked.
    auto& bytes = round % 2 == 0 ? p.oldBytes : p.newBytes;
    // Keeps to the first 700 bytes, or to the whole font if it is shorter, where the structures
    // named above lie; a position drawn from the whole file would mostly hit outlines.
    size_t at = rng() % std::min<size_t>(bytes.size(), 700);
    // The drawn value may equal the byte already there, or hit a field that make does not judge,
    // so success is a permitted outcome.
    bytes[at] = static_cast<uint8_t>(rng());
    tools::MakeOutcome out = make(p);
    // Whether a round succeeds is left open. What must hold is that ok, an empty error and a diff
    // that is not empty go together: no refusal without a message, and no diff beside an error.
    EXPECT_EQ(out.ok, out.error.empty()) << "round " << round;
    EXPECT_EQ(out.ok, !out.diff.empty()) << "round " << round;
  }
}

TEST(DiffMaker, ComparesTheTrialBuildWithNewReadAgain) {
  // With NEW held open, make lets NEW's bytes go before the trial build and compares the
  // build with NEW read again: the same diff while NEW stays as it was read, else a refusal
  // that says NEW changed (not that the build differs), whichever byte changed.
  const Pair good = load("Reg");
  // The reference result, made without a file, which the unchanged row has to match byte for byte.
  const tools::MakeOutcome inMemory = make(good);
  ASSERT_TRUE(inMemory.ok) << inMemory.error;
  const sfnt::Directory f = directoryOf(good.newBytes);
  const sfnt::TableRecord head = *f.find(sfnt::makeTag("head"));
  const size_t cff = f.find(sfnt::makeTag("CFF "))->offset;
  sfnt::NameTable names;
  ASSERT_TRUE(sfnt::readNameTable(f.data(*f.find(sfnt::makeTag("name"))), &names));
  // The string's place in the file: tableOffset counts from the start of the name table, so the
  // table's offset is added.
  const size_t serial = f.find(sfnt::makeTag("name"))->offset + names.windowsSerial()->tableOffset;
  // The rows reach the outlines, the serial, the checkSumAdjustment, the padding and the length,
  // so a comparison that left one of these out would let its row pass as unchanged. "removed" has
  // no change function, which the loop takes as the sign to delete the file.
  const struct {
    std::string name;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string expected;  // empty: made
  } table[] = {
      {"as read", [](auto&) {}, ""},
      {"a CFF byte", [&](auto& b) { b[cff + 100] ^= 1; }, "changed while the diff was made from it"},
      {"its serial", [&](auto& b) { b[serial] ^= 1; }, "changed while"},
      {"its checkSumAdjustment", [&](auto& b) { b[head.offset + 8] ^= 1; }, "changed while"},
      {"a padding byte", [&](auto& b) { b[head.offset + head.length] = 1; }, "changed while"},
      {"longer", [](auto& b) { b.resize(b.size() + 4, 0); }, "changed while"},
      {"removed", {}, "no such file when read again"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    platform::MemoryFileSystem fs;
    std::vector<uint8_t> now = good.newBytes;
    // An empty std::function tests false, and calling it would throw.
    if (c.change) c.change(now);
    // The file holds the changed bytes while the input below carries the good ones as first read.
    // To make this looks like a NEW that was altered between its two reads.
    fs.setFile("NEW.otf", now);
    std::optional<platform::FileHandle> file = fs.openRegularFile("NEW.otf");
    ASSERT_TRUE(file);
    // Removed only after it was opened, since the handle has to exist for make to try the second
    // read.
    if (!c.change) fs.removeFile("NEW.otf");
    tools::MakeInput in = inputOf(good);
    in.fs = &fs;
    // make gets a pointer to the handle inside the optional, so file must outlive the call.
    in.newFile = &*file;
    // Moved in, so that make owns the bytes and can free them before it builds.
    const tools::MakeOutcome out = tools::makeDiff(std::move(in));
    if (c.expected.empty()) {
      ASSERT_TRUE(out.ok) << out.error;
      // Reading NEW from the file again must not influence the result, neither the diff nor the
      // manifest.
      EXPECT_EQ(out.diff, inMemory.diff);
      EXPECT_EQ(out.manifest, inMemory.manifest);
    } else {
      EXPECT_FALSE(out.ok);
      EXPECT_TRUE(out.diff.empty());
      EXPECT_EQ(out.error.rfind("NEW.otf: ", 0), 0u) << out.error;
      EXPECT_NE(out.error.find(c.expected), std::string::npos) << out.error;
    }
  }
}

// What a staged output is checked against before it takes OUT's name: its own bytes and no
// others, whether a byte differs at the start, inside a page or in the last one, or the file
// is shorter or longer than expected.
TEST(OutputFile, AStagedFileHoldsOnlyItsOwnBytes) {
  test_support::TempDir dir;
  // Three pages of 4096 bytes and 17 more, 12305 in all, so that the last piece is not a full
  // page.
  std::vector<uint8_t> bytes(3 * 4096 + 17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  std::string error;
  std::optional<tools::StagedFile> staged = tools::StagedFile::stage(dir.at("out.otf"), bytes, &error);
  ASSERT_TRUE(staged) << error;
  EXPECT_TRUE(staged->holds(bytes));
  // The first byte, one inside the second page (4096 to 8191) and the very last, number 12304, in
  // the short piece at the end.
  for (const size_t at : {size_t{0}, size_t{5000}, bytes.size() - 1}) {
    std::vector<uint8_t> other = bytes;
    other[at] ^= 0x40;
    EXPECT_FALSE(staged->holds(other)) << "a byte at " << at;
  }
  // The bytes that are left all match, so only the length can tell this case; the longer one below
  // is its counterpart.
  EXPECT_FALSE(staged->holds(std::span(bytes).first(bytes.size() - 1)));
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(staged->holds(longer));
  EXPECT_FALSE(staged->holds({}));
}

// A staged output has no name in its folder until it is committed, so that a write cut short
// (a signal, a full disk) leaves no partial file beside OUT; one never committed leaves nothing.
TEST(OutputFile, StagedFileHasNoNameUntilCommitted) {
  test_support::TempDir dir;
  // An earlier OUT with known text, to show that staging alone, or dropping what was staged,
  // leaves it as it was.
  ASSERT_TRUE(dir.writeFile("out.pa", std::string("earlier")));
  // Lists the folder anew on each call, so that a temporary file beside OUT would show up as a
  // second name.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
    return out;
  };
  const std::vector<std::string> onlyOut = {"out.pa"};
  const std::vector<uint8_t> bytes(100000, 7);
  std::string error;
  {
    // Never committed: the inner block ends its life, and the checks after the block see what its
    // destructor leaves.
    std::optional<tools::StagedFile> dropped = tools::StagedFile::stage(dir.at("out.pa"), bytes, &error);
    ASSERT_TRUE(dropped) << error;
    EXPECT_EQ(names(), onlyOut);
  }
  EXPECT_EQ(names(), onlyOut);
  EXPECT_EQ(fixtures::readFile(dir.at("out.pa")), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));

  std::optional<tools::StagedFile> staged = tools::StagedFile::stage(dir.at("out.pa"), bytes, &error);
  ASSERT_TRUE(staged) << error;
  EXPECT_EQ(names(), onlyOut);
  // Only the commit replaces the earlier file; up to here OUT is the sole name in the folder and
  // still holds the old text.
  ASSERT_TRUE(staged->commit(&error)) << error;
  EXPECT_EQ(names(), onlyOut);
  EXPECT_EQ(fixtures::readFile(dir.at("out.pa")), bytes);
  // umask can only be read by setting it, so it is set to 0 for a moment and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(dir.at("out.pa").c_str(), &st), 0);
  // OUT gets the permissions of an ordinarily created file: with a mask of 022 that is 0666 & ~022
  // = 0644. Comparing under 07777 also rules out set-user-ID, set-group-ID and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

// A power cut after the commit leaves OUT whole: on FAT the entry a rename gives a file is
// written with the file, not with its folder, so until the file is synced at its name OUT
// is empty there (or the earlier file's freed clusters).
TEST(OutputFile, ACommittedFileIsSyncedAtItsName) {
  test_support::TempDir dir;
  const std::vector<uint8_t> bytes(1000, 7);
  // Both ways to commit are traced, since giving a name to a new file and replacing an existing
  // one may take different calls.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "new");
    ::unlink(dir.at("out.pa").c_str());
    if (earlier) {
      ASSERT_TRUE(dir.writeFile("out.pa", std::string("earlier")));
    }
    // Runs the write under a tracer and records its system calls. The order of syncs and renames
    // cannot be seen in the finished file, only in this list.
    const std::optional<test_support::TracedCalls> traced = test_support::systemCallsOf([&] {
      std::string error;
      return tools::writeFileAtomically(dir.at("out.pa"), bytes, &error);
    });
    // Where tracing is not permitted the order cannot be checked, so the test is skipped and not
    // failed.
    if (!traced) GTEST_SKIP() << "processes cannot be traced here";
    ASSERT_TRUE(traced->succeeded);
    EXPECT_EQ(fixtures::readFile(dir.at("out.pa")), bytes);
    // fsync names its file only by a descriptor, so this map keeps what each open descriptor was
    // opened on.
    std::map<int64_t, std::string> open;
    bool renamed = false;
    std::set<std::string> syncedAfter;
    for (const test_support::SystemCall& call : traced->calls) {
      if (call.nr == SYS_openat && call.value >= 0) open[call.value] = call.opened;
      if ((call.nr == SYS_rename || call.nr == SYS_renameat || call.nr == SYS_renameat2) && call.value == 0)
        renamed = true;
      const auto at = open.find(static_cast<int64_t>(call.args[0]));
      // Syncs before the rename are not counted, as they say nothing about the entry that the
      // rename writes. The lookup comes before the erase at close, while the descriptor is still
      // known.
      if (renamed && (call.nr == SYS_fsync || call.nr == SYS_fdatasync) && call.value == 0 && at != open.end())
        syncedAfter.insert(at->second);
      // The kernel gives out closed numbers again, so a stale entry could credit a later sync to
      // the wrong file.
      if (call.nr == SYS_close) open.erase(static_cast<int64_t>(call.args[0]));
    }
    EXPECT_TRUE(renamed);
    // Exactly two things are synced after the rename: the file under its final name and the folder
    // that holds it. Any further path would fail as well.
    EXPECT_EQ(syncedAfter, (std::set<std::string>{dir.at("out.pa"), std::filesystem::canonical(dir.path())}));
  }
}

// FAT and exFAT take a name as UTF-8 and refuse one that is not (EINVAL): the temporary name
// beside an OUT as long as a name may be is cut before a character, never inside one.
TEST(OutputFile, ATemporaryNameCutToFitIsCutBeforeACharacter) {
  test_support::TempDir dir;
  const std::vector<uint8_t> bytes(100, 7);
  std::string kana;
  // 84 characters of three bytes are 252; with ".pa" the name has 255 bytes, the usual limit for
  // one name on Linux.
  for (int i = 0; i < 84; ++i) kana += "\u3042";
  // The cut falls after 248 bytes: inside a character of three bytes, and of four.
  for (const std::string& name : {kana + ".pa", std::string(246, 'o') + "\U0002000B.otf"}) {
    // The write runs in a traced child that can be halted between system calls; the temporary name
    // exists too briefly to be observed from outside otherwise.
    test_support::TracedChild child([&] {
      std::string error;
      return tools::writeFileAtomically(dir.at(name), bytes, &error) ? 0 : 1;
    });
    if (!child.traced()) GTEST_SKIP() << "processes cannot be traced here";
    // Stopped as it renames the temporary file onto OUT: the folder holds that file alone.
    bool renaming = false;
    while (!renaming && child.toNextStop()) {
      const std::optional<__ptrace_syscall_info> info = child.syscallInfo();
      // Only the entry stop of a rename will do: by its exit the temporary name would already have
      // become OUT.
      renaming = info && info->op == PTRACE_SYSCALL_INFO_ENTRY &&
                 (info->entry.nr == SYS_rename || info->entry.nr == SYS_renameat || info->entry.nr == SYS_renameat2);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // The names were collected while the child stood still; now its exit status is taken, before
    // the ASSERTs and before OUT is read, so the write has ended by then.
    EXPECT_EQ(child.exitStatus(), 0);
    ASSERT_TRUE(renaming);
    ASSERT_EQ(names.size(), 1u);
    // A cut inside a character would leave the first bytes of a sequence without the rest, which
    // is not valid UTF-8.
    EXPECT_TRUE(platform::isValidUtf8(names[0])) << names[0];
    EXPECT_EQ(fixtures::readFile(dir.at(name)), bytes);
    ::unlink(dir.at(name).c_str());
  }
}

// The reader returns both the bytes and an open handle, which make later uses to read NEW again. A
// symbolic link to a file is followed and held like the file itself, while a folder and an absent
// path each give their own reason.
TEST(InputFile, HeldOpenWhereItIsARegularFile) {
  test_support::TempDir dir;
  const std::vector<uint8_t> bytes = {'O', 'T', 'T', 'O', 1, 2, 3};
  ASSERT_TRUE(dir.writeFile("font.otf", bytes));
  ASSERT_TRUE(dir.makeSymlink("font.otf", "link.otf"));
  ASSERT_TRUE(dir.makeDirectory("folder"));
  const struct {
    std::string name;
    bool held;
    std::string reason;  // empty: read
  } table[] = {
      {"font.otf", true, ""},
      {"link.otf", true, ""},
      {"missing.otf", false, "no such file"},
      {"folder", false, "is a folder, not a file"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::string reason;
    auto input = tools::readHeldInputFile(platform::systemFileSystem(), dir.at(c.name), &reason);
    if (!c.reason.empty()) {
      EXPECT_FALSE(input);
      // Compared whole: the reason carries no path, so a caller has to add the file's name itself.
      EXPECT_EQ(reason, c.reason);
      continue;
    }
    ASSERT_TRUE(input) << reason;
    EXPECT_TRUE(std::ranges::equal(input->bytes, bytes));
    // An ASSERT, because the handle is dereferenced on the next line.
    ASSERT_EQ(input->file.has_value(), c.held);
    // Asks for 10 bytes from offset 4 of a 7-byte file. The answer is the 3 bytes that exist, 1, 2
    // and 3, and not a failure.
    auto again = platform::systemFileSystem().readAt(*input->file, 4, 10);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
  }
}

TEST(DiffMaker, WarnsWhenOldLacksASerialRecord) {
  Pair p = load("Reg");
  sfnt::Directory f = directoryOf(p.oldBytes);
  const sfnt::TableRecord* name = f.find(sfnt::makeTag("name"));
  sfnt::NameTable names;
  ASSERT_TRUE(sfnt::readNameTable(f.data(*name), &names));
  size_t index = static_cast<size_t>(names.macintoshSerial() - names.records.data());
  // Byte 6 of a name record is its name ID; turning 13 into 14 makes the Macintosh serial record
  // an ordinary one. OLD's checksums are not renewed, and make must still accept it.
  put16(p.oldBytes, name->offset + sfnt::name::kHeaderSize + sfnt::name::kRecordSize * index + 6, 14);
  tools::MakeOutcome out = make(p);
  ASSERT_TRUE(out.ok) << out.error;
  bool warned = false;
  // Looks through all warnings, since the one about the shorter serial placeholder may stand
  // beside it.
  for (const std::string& w : out.warnings) warned |= w.find("has no Macintosh serial record") != std::string::npos;
  EXPECT_TRUE(warned);
}

// NEW with the string of one serial record (name ID 13) replaced by `length` bytes laid at the
// end of its string storage; every other table as it was.
std::vector<uint8_t> withNewSerialOf(const std::vector<uint8_t>& font, uint16_t platform, size_t length) {
  fixtures::NamedTables tables = fixtures::tablesOf(font);
  for (auto& [tag, name] : tables) {
    if (tag != "name") continue;
    // In the header of a name table bytes 2 and 3 hold the number of records, and 4 and 5 the
    // start of the string storage, from which the records' string offsets count.
    const size_t storage = static_cast<size_t>(name[4] << 8 | name[5]);
    for (size_t k = 0; k < static_cast<size_t>(name[2] << 8 | name[3]); ++k) {
      const size_t r = sfnt::name::kHeaderSize + sfnt::name::kRecordSize * k;
      // Byte 0 of a record is the platform and byte 6 the name ID, so only serial records of the
      // wanted platform are changed.
      if ((name[r] << 8 | name[r + 1]) != platform || (name[r + 6] << 8 | name[r + 7]) != 13) continue;
      put16(name, r + 8, static_cast<uint16_t>(length));
      // The new string starts where the table ends now, so its offset must be taken before the
      // resize: a table of 500 bytes with its storage at 200 gives 300.
      put16(name, r + 10, static_cast<uint16_t>(name.size() - storage));
      name.resize(name.size() + length, 'S');
    }
  }
  // The name table has grown, so the font is put together anew; patching it in place would leave
  // the tables behind it at the wrong offsets.
  return fixtures::assembleFont(font, tables);
}

// A revised serial record longer than the 255 bytes of the application's serial field cannot
// take any licensee's serial: make names that rule, for either platform, rather than reporting
// the trial build's bare failure. 255 bytes still fit.
TEST(DiffMaker, RefusesANewSerialRecordLongerThanTheSerialField) {
  const Pair good = load("Reg");
  // 256 is the first length that is too long and 255 the last that fits; 300 on the Macintosh
  // platform shows that the rule covers both kinds of record.
  for (const auto& [platform, length, refused] :
       {std::tuple{uint16_t{3}, size_t{256}, true}, std::tuple{uint16_t{1}, size_t{300}, true},
        std::tuple{uint16_t{3}, size_t{255}, false}}) {
    SCOPED_TRACE(std::to_string(platform) + ": " + std::to_string(length));
    Pair p = good;
    p.newBytes = withNewSerialOf(good.newBytes, platform, length);
    tools::MakeOutcome out = make(p);
    EXPECT_EQ(out.ok, !refused) << out.error;
    if (!refused) continue;
    EXPECT_TRUE(out.diff.empty());
    EXPECT_EQ(out.error.rfind("NEW.otf: serial record (platform " + std::to_string(platform), 0), 0u) << out.error;
    EXPECT_NE(out.error.find("is " + std::to_string(length) + " bytes; the application refuses serials longer than 255"),
              std::string::npos)
        << out.error;
  }
}

// NEW as a tool that pools equal strings writes it with a second serial record of the given
// platform and language on the Windows serial's placeholder: its Windows PostScript name
// record becomes that record.
std::vector<uint8_t> withPooledSerial(const std::vector<uint8_t>& font, uint16_t platform, uint16_t language) {
  std::vector<uint8_t> out = font;
  const sfnt::Directory d = directoryOf(font);
  sfnt::NameTable names;
  EXPECT_TRUE(sfnt::readNameTable(d.data(*d.find(sfnt::makeTag("name"))), &names));
  // Either record may be absent, and both pointers are used below, so they are checked first; on
  // failure the font goes back unchanged.
  const sfnt::NameRecord* win = names.windowsSerial();
  const sfnt::NameRecord* postScript = names.find(3, 1, 0x409, 6);
  if (win == nullptr || postScript == nullptr) {
    ADD_FAILURE() << "no Windows serial or PostScript name";
    return out;
  }
  // Offset in the file of the PostScript name's record, which is overwritten in place so that the
  // number of records and the table's size stay as they are.
  const size_t at = d.find(sfnt::makeTag("name"))->offset + sfnt::name::kHeaderSize +
                    sfnt::name::kRecordSize * static_cast<size_t>(postScript - names.records.data());
  const uint16_t encoding = platform == 3 ? 1 : 0;
  // The six 16-bit fields of a name record in their order: platform, encoding, language, name ID,
  // length, string offset. The last two are copied from the Windows serial, so both records point
  // to the same bytes.
  for (const auto& [field, v] : {std::pair{0, platform}, {2, encoding}, {4, language},
                                {6, uint16_t{13}}, {8, win->length}, {10, win->offset}})
    put16(out, at + field, v);
  // The record was edited in place, so the sums no longer fit. Without new ones make would refuse
  // the font for a checksum and never reach the rule about shared strings.
  std::string error;
  EXPECT_TRUE(sfnt::recomputeChecksums(out, &error)) << error;
  return out;
}

// Placeholders of the Windows serial pooled into one string are each filled with it: make
// takes them. One string for the Macintosh and the Windows serial could not hold both.
TEST(DiffMaker, TakesPooledPlaceholdersOfOneSerial) {
  const Pair good = load("Reg");
  // The first row adds a second Windows serial in another language, which takes the same serial
  // text. The second adds a Macintosh one, whose single-byte text cannot share bytes with the
  // two-byte text of Windows.
  for (const auto& [platform, language, taken] :
       {std::tuple{uint16_t{3}, uint16_t{0x411}, true}, std::tuple{uint16_t{1}, uint16_t{11}, false}}) {
    SCOPED_TRACE(std::to_string(platform) + "/" + std::to_string(language));
    Pair p = good;
    p.newBytes = withPooledSerial(good.newBytes, platform, language);
    const tools::MakeOutcome out = make(p);
    EXPECT_EQ(taken, out.ok) << out.error;
    if (!taken) {
      EXPECT_NE(out.error.find("shares its bytes with another name record's string"), std::string::npos) << out.error;
    }
  }
}

// An installed copy whose serial record is there but longer than the serial field is refused
// for that, not as a copy that lacks the record; with the manifest beside the diff as without.
TEST(DiffApply, TellsASerialTooLongFromAMissingOne) {
  Pair p = load("Reg");
  tools::MakeOutcome made = make(p);
  ASSERT_TRUE(made.ok) << made.error;
  test_support::TempDir dir;
  ASSERT_TRUE(dir.writeFile("bare.pa", made.diff));
  ASSERT_TRUE(dir.writeFile("checked.pa", made.diff));
  // The manifest is looked for at the diff's path with ".sums" added, so checked.pa has one and
  // bare.pa, with the same bytes, has none.
  ASSERT_TRUE(dir.writeFile("checked.pa.sums", std::vector<uint8_t>(made.manifest.begin(), made.manifest.end())));
  for (const auto& [platform, which] : {std::pair{uint16_t{1}, "Macintosh"}, std::pair{uint16_t{3}, "Windows"}}) {
    // 300 bytes are over the limit of 255, while the record itself is present and well formed.
    ASSERT_TRUE(dir.writeFile("long.otf", withNewSerialOf(p.oldBytes, platform, 300)));
    for (const char* diff : {"bare.pa", "checked.pa"}) {
      SCOPED_TRACE(std::string(which) + " " + diff);
      tools::ApplyOutcome out = tools::applyDiff(dir.at("long.otf"), dir.at(diff), dir.at("out.otf"));
      EXPECT_EQ(out.result, UPDATE_ERR_READ_FONT);
      // The whole message is compared, so it must name the platform and the length as well as the
      // rule.
      EXPECT_EQ(out.error, dir.at("long.otf") + ": its " + which +
                               " serial record (name ID 13) is 300 bytes; the application refuses serials longer than 255");
      // A refused font must leave no output, not even an empty file.
      EXPECT_FALSE(std::filesystem::exists(dir.at("out.otf")));
    }
  }
}

TEST(DiffMaker, CreationTimeFromSourceDateEpoch) {
  uint64_t t = 0;
  // A null first argument stands for a variable that is not set; the clock in the second one is
  // then used, shifted to the 1904 epoch.
  EXPECT_TRUE(tools::creationTime(nullptr, 1000, &t));
  EXPECT_EQ(t, 1000 + tools::kLongDateTimeUnixOffset);
  // A clock before 1970 is still a time of LONGDATETIME, which counts from 1904.
  EXPECT_TRUE(tools::creationTime(nullptr, -1, &t));
  EXPECT_EQ(t, tools::kLongDateTimeUnixOffset - 1);
  // The earliest time that fits: exactly 1904 gives 0. One second earlier would be negative, which
  // the unsigned field cannot hold, so the next call must fail.
  EXPECT_TRUE(tools::creationTime(nullptr, -static_cast<int64_t>(tools::kLongDateTimeUnixOffset), &t));
  EXPECT_EQ(t, 0u);
  EXPECT_FALSE(tools::creationTime(nullptr, -static_cast<int64_t>(tools::kLongDateTimeUnixOffset) - 1, &t));
  // With a text present the clock is ignored: the 5 has no part in the result.
  EXPECT_TRUE(tools::creationTime("1700000000", 5, &t));
  EXPECT_EQ(t, kStamp);
  // Only plain digits count, without sign or white space, and an empty text is an error rather
  // than "not set". The last one is greater than 2^64 - 1, about 1.8 * 10^19, and must not wrap.
  for (const char* bad : {"", "12a", "-5", " 1", "99999999999999999999"}) {
    EXPECT_FALSE(tools::creationTime(bad, 5, &t)) << bad;
  }
}

// apply answers what the application would: the installed font is loaded and its serial
// taken before the diff is read, so a font the application refuses is UPDATE_ERR_READ_FONT
// whatever the diff; a diff that cannot be read or loaded is UPDATE_ERR_READ_DIFF, named.
TEST(DiffApply, ResultsComeInTheApplicationsOrder) {
  Pair p = load("Reg");
  tools::MakeOutcome made = make(p);
  ASSERT_TRUE(made.ok) << made.error;
  test_support::TempDir dir;
  std::vector<uint8_t> notOtto = p.oldBytes;
  // Spoils the first of the four bytes "OTTO", by which a font with CFF outlines is known.
  notOtto[0] = 't';
  std::vector<uint8_t> noSerial = p.oldBytes;
  {
    sfnt::Directory f = directoryOf(noSerial);
    const sfnt::TableRecord* name = f.find(sfnt::makeTag("name"));
    sfnt::NameTable names;
    ASSERT_TRUE(sfnt::readNameTable(f.data(*name), &names));
    // Changes each serial record, whatever its platform, so that no serial is left to take.
    for (size_t k = 0; k < names.records.size(); ++k)
      if (names.records[k].nameID == sfnt::name::kNameIdSerial)
        put16(noSerial, name->offset + sfnt::name::kHeaderSize + sfnt::name::kRecordSize * k + 6, 14);
  }
  // One byte short at the end, so the header is intact and only the full load can notice.
  std::vector<uint8_t> truncated(made.diff.begin(), made.diff.end() - 1);
  ASSERT_TRUE(dir.writeFile("old.otf", p.oldBytes));
  ASSERT_TRUE(dir.writeFile("nototto.otf", notOtto));
  ASSERT_TRUE(dir.writeFile("noserial.otf", noSerial));
  ASSERT_TRUE(dir.writeFile("good.pa", made.diff));
  ASSERT_TRUE(dir.writeFile("truncated.pa", truncated));
  ASSERT_TRUE(dir.writeFile("empty.pa", std::vector<uint8_t>{}));
  // Beside these two the manifest's path is a folder: present, and unreadable.
  ASSERT_TRUE(dir.writeFile("unreadable-sums.pa", made.diff));
  ASSERT_TRUE(dir.writeFile("truncated-unreadable-sums.pa", truncated));
  for (const char* diff : {"unreadable-sums.pa", "truncated-unreadable-sums.pa"})
    ASSERT_TRUE(std::filesystem::create_directory(dir.at(diff) + ".sums"));
  struct Case {
    const char* installed;
    const char* diff;
    UpdateResult result;
    const char* named;  // the file the error must name
  };
  // Several rows pair a bad font with a bad diff, as only two faults at once show which is met
  // first. The font must win over the diff, and the diff over its manifest.
  const std::vector<Case> cases = {
      {"nototto.otf", "missing.pa", UPDATE_ERR_READ_FONT, "nototto.otf"},
      {"noserial.otf", "empty.pa", UPDATE_ERR_READ_FONT, "noserial.otf"},
      {"old.otf", "missing.pa", UPDATE_ERR_READ_DIFF, "missing.pa"},
      {"old.otf", "empty.pa", UPDATE_ERR_READ_DIFF, "empty.pa"},
      {"old.otf", "truncated.pa", UPDATE_ERR_READ_DIFF, "truncated.pa"},
      {"old.otf", "good.pa", UPDATE_SUCCESS, ""},
      // The manifest is read after the diff is loaded and found to describe its font_length.
      {"nototto.otf", "unreadable-sums.pa", UPDATE_ERR_READ_FONT, "nototto.otf"},
      {"noserial.otf", "unreadable-sums.pa", UPDATE_ERR_READ_FONT, "noserial.otf"},
      {"old.otf", "truncated-unreadable-sums.pa", UPDATE_ERR_READ_DIFF, "truncated-unreadable-sums.pa"},
      {"old.otf", "unreadable-sums.pa", UPDATE_ERR_READ_DIFF, "unreadable-sums.pa.sums"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " + " + c.diff);
    const std::string out = dir.at("out.otf");
    // Removes the output of the row before, so that the check on out.otf below speaks about this
    // row alone.
    std::remove(out.c_str());
    tools::ApplyOutcome applied = tools::applyDiff(dir.at(c.installed), dir.at(c.diff), out);
    EXPECT_EQ(c.result, applied.result);
    // The output exists after success and only then.
    EXPECT_EQ(c.result == UPDATE_SUCCESS, fixtures::readFile(out).has_value());
    if (c.result != UPDATE_SUCCESS) {
      // The error starts with the full path of the file at fault; for an unreadable manifest that
      // is the .sums path and not the diff's.
      EXPECT_EQ(0u, applied.error.rfind(dir.at(c.named) + ": ", 0)) << applied.error;
    }
  }
  EXPECT_NE(std::string::npos,
            tools::applyDiff(dir.at("old.otf"), dir.at("truncated.pa"), dir.at("out.otf")).error.find("loader refuses"));
}

TEST(DiffInspect, ReportsHeaderAndTablesAndRefusesTruncatedFiles) {
  tools::MakeOutcome out = make(load("Reg"));
  ASSERT_TRUE(out.ok) << out.error;
  tools::InspectReport report;
  std::string error;
  // The flag picks the form of report.text: false gives lines for a reader, true gives JSON. Both
  // are checked on the same diff.
  ASSERT_TRUE(tools::inspectDiff("d.pa", out.diff, false, kNoManifest, &report, &error)) << error;
  EXPECT_NE(report.text.find("VT-KoruminaTQzw5-Reg"), std::string::npos);
  EXPECT_NE(report.text.find("0x00010000 (1.000)"), std::string::npos);
  // kStamp as a date, which shows that the shift to 1904 made on writing is undone on reading.
  EXPECT_NE(report.text.find("2023-11-14T22:13:20Z"), std::string::npos);
  EXPECT_NE(report.text.find("unchanged"), std::string::npos);
  EXPECT_TRUE(report.problems.empty());
  ASSERT_TRUE(tools::inspectDiff("d.pa", out.diff, true, kNoManifest, &report, &error)) << error;
  EXPECT_NE(report.text.find("\"font_version_hex\": \"0x00010000\""), std::string::npos);
  EXPECT_NE(report.text.find("\"tag\": \"CFF \""), std::string::npos);
  EXPECT_NE(report.text.find("\"problems\": []"), std::string::npos);

  // A diff that does not load makes inspectDiff return false with an error. That differs from a
  // diff that loads but contradicts itself, which gives a report with problems.
  std::vector<uint8_t> truncated(out.diff.begin(), out.diff.end() - 1);
  EXPECT_FALSE(tools::inspectDiff("d.pa", truncated, false, kNoManifest, &report, &error));
  EXPECT_NE(error.find("loader refuses it"), std::string::npos) << error;
  std::vector<uint8_t> notDiff(out.diff);
  notDiff[0] = 'X';
  EXPECT_FALSE(tools::inspectDiff("d.pa", notDiff, false, kNoManifest, &report, &error));
}

TEST(DiffInspect, SaysWhetherTheManifestAgreesWithTheTagTable) {
  tools::MakeOutcome out = make(load("Reg"));
  ASSERT_TRUE(out.ok) << out.error;
  std::string reason;
  // value() throws if the manifest is refused, so a manifest that does not parse ends the test
  // here.
  auto parsed = [&](const std::string& text) {
    return manifest::parseManifest(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                   &reason)
        .value();
  };
  manifest::ManifestFile sums{manifest::ManifestFile::Loaded, parsed(out.manifest), ""};
  tools::InspectReport report;
  std::string error;
  ASSERT_TRUE(tools::inspectDiff("d.pa", out.diff, false, kNoManifest, &report, &error));
  EXPECT_NE(report.text.find("manifest      d.pa.sums: absent"), std::string::npos) << report.text;
  ASSERT_TRUE(tools::inspectDiff("d.pa", out.diff, true, sums, &report, &error));
  EXPECT_NE(report.text.find("\"manifest\": {\"file\": \"d.pa.sums\", \"state\": \"agrees\"}"), std::string::npos);
  EXPECT_TRUE(report.problems.empty());

  // Only the manifest is altered, so the diff's tag table stays right and the two must disagree.
  // The first new table is 'CFF ', which the message has to name.
  sums.manifest.newTables[0].length += 4;
  ASSERT_TRUE(tools::inspectDiff("d.pa", out.diff, false, sums, &report, &error));
  EXPECT_NE(report.text.find("d.pa.sums: disagrees"), std::string::npos);
  ASSERT_EQ(1u, report.problems.size());
  EXPECT_EQ(0u, report.problems[0].find("manifest: the manifest's new table 'CFF ' is")) << report.problems[0];
  // The changed length above still stands, so taking a table away as well brings the count to two.
  sums.manifest.newTables.pop_back();
  ASSERT_TRUE(tools::inspectDiff("d.pa", out.diff, false, sums, &report, &error));
  EXPECT_EQ(2u, report.problems.size());

  // A manifest that was found but could not be used does not stop the inspection; its reason
  // becomes a problem that begins with the manifest's name.
  const manifest::ManifestFile refused{manifest::ManifestFile::Refused, {}, "is empty"};
  ASSERT_TRUE(tools::inspectDiff("d.pa", out.diff, false, refused, &report, &error));
  EXPECT_NE(report.text.find("d.pa.sums: refused"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>{"d.pa.sums: is empty"}, report.problems);
}

TEST(DiffInspect, ListsWhereAForgedDiffContradictsItself) {
  // A consistent diff of two tables. The directory ends at 12 + 2 * 16 = 44, where head starts;
  // its 54 bytes end at 98, padded to 100. 'CFF ' takes the 40 bytes from 100 to 140, which is the
  // font_length.
  auto base = [] {
    fixtures::DiffBuilder d;
    d.fontName = "X";
    d.fontLength = 140;
    d.entries = {fixtures::unchangedEntry("head", 0, 0, 54, 44),
                 fixtures::changedEntry("CFF ", 1, 1, 40, 100, {{0, 8, 0}}, {fixtures::insertOf(8, {1, 2})})};
    return d;
  };
  struct Forgery {
    std::string name;
    std::function<void(fixtures::DiffBuilder&)> forge;
    std::string expected;
  };
  // Each row breaks one of the sums of base: an insert of 2 bytes at 39 ends at 41 and a copy of 8
  // at 36 ends at 44, both beyond 40; a table at 96 starts before head ends at 98, and head at 40
  // lies over the directory. "misaligned table" also sets font_length to 144, which is 102 + 40
  // rounded up to 4, so that only the alignment is wrong.
  const std::vector<Forgery> table = {
      {"position twice", [](auto& d) { d.entries[1].tablePos = 0; }, "two entries have tablePos 0"},
      {"position out of range", [](auto& d) { d.entries[1].tablePos = 5; }, "not below tagNum"},
      {"unknown tag", [](auto& d) { d.entries[1].tag = "DSIG"; }, "not one of the 17"},
      {"tag twice", [](auto& d) { d.entries[1].tag = "head"; }, "has two entries"},
      {"insert beyond the table", [](auto& d) { d.entries[1].inserts[0].offset = 39; }, "insert record reaches"},
      {"copy beyond the table", [](auto& d) { d.entries[1].copies[0].dstOffset = 36; }, "copy record reaches"},
      {"table beyond font_length", [](auto& d) { d.fontLength = 120; }, "beyond font_length"},
      {"tables overlap", [](auto& d) { d.entries[1].offset = 96; }, "overlaps"},
      {"table over the directory", [](auto& d) { d.entries[0].offset = 40; }, "overlaps"},
      {"empty table", [](auto& d) { d.entries[1].length = 0; d.entries[1].copies.clear(); d.entries[1].inserts.clear(); },
       "is empty"},
      {"misaligned table", [](auto& d) { d.entries[1].offset = 102; d.fontLength = 144; }, "4-byte boundary"},
      {"font_length beyond the last table", [](auto& d) { d.fontLength = 144; }, "font_length 144 is not where"},
  };
  tools::InspectReport report;
  std::string error;
  // base must be free of problems, or the rows below would prove nothing about their own change.
  ASSERT_TRUE(tools::inspectDiff("d.pa", base().build(), false, kNoManifest, &report, &error)) << error;
  EXPECT_TRUE(report.problems.empty()) << report.text;
  for (const Forgery& f : table) {
    SCOPED_TRACE(f.name);
    fixtures::DiffBuilder d = base();
    f.forge(d);
    // These diffs still load, so inspectDiff returns true and tells the contradictions in the
    // report.
    ASSERT_TRUE(tools::inspectDiff("d.pa", d.build(), false, kNoManifest, &report, &error)) << error;
    ASSERT_FALSE(report.problems.empty());
    // Only the first problem is compared, since one forged field may lead to more than one.
    EXPECT_NE(report.problems[0].find(f.expected), std::string::npos) << report.problems[0];
    EXPECT_NE(report.text.find("problem: "), std::string::npos);
  }
}

// A received diff's font name reaches the engineer's terminal: no control character of it may
// act there, the C1 ones (CSI, OSC, NEL) written as UTF-8 included; other text stays as it is.
TEST(DiffInspect, ShowsTheFontNameWithoutItsControlCharacters) {
  // The literals are split after some escapes because \x takes as many hexadecimal digits as
  // follow: "\x9B2" would be read as one escape. FF 9B is not valid UTF-8, so its bytes are shown
  // as escapes too, whereas C2 A0, a no-break space, lies just past the C1 range (80 to 9F) and
  // stays.
  const struct {
    std::string name, shown;
  } cases[] = {
      {"A\x1B[2J\x07", "A\\x1B[2J\\x07"},
      {"A\xC2\x9B" "2J", "A\\xC2\\x9B2J"},
      {"A\xC2\x9D" "0;t\xC2\x9C", "A\\xC2\\x9D0;t\\xC2\\x9C"},
      {"A\xC2\x85" "B", "A\\xC2\\x85B"},
      {"A\xFF\x9B", "A\\xFF\\x9B"},
      {"Ko\xC3\xA9\xC2\xA0\xE3\x83\xAB", "Ko\xC3\xA9\xC2\xA0\xE3\x83\xAB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    fixtures::DiffBuilder d;
    d.fontName = c.name;
    d.fontLength = 140;
    d.entries = {fixtures::unchangedEntry("head", 0, 0, 54, 44),
                 fixtures::changedEntry("CFF ", 1, 1, 40, 100, {{0, 8, 0}}, {fixtures::insertOf(8, {1, 2})})};
    tools::InspectReport report;
    std::string error;
    ASSERT_TRUE(tools::inspectDiff("d.pa", d.build(), false, kNoManifest, &report, &error)) << error;
    // The match includes the newline, so nothing may follow the shown name on its line.
    EXPECT_NE(report.text.find("  font_name     " + c.shown + "\n"), std::string::npos) << report.text;
  }
}

TEST(DiffInspect, FixedAndTime) {
  // The value is signed 16.16 fixed point, shown with three decimals: 0x0001199A is 1 + 6554 /
  // 65536 = 1.10001, and 0x00020042 is 2 + 66 / 65536 = 2.00101.
  EXPECT_EQ(tools::fixedToString(0x00010000), "1.000");
  EXPECT_EQ(tools::fixedToString(0x0001199A), "1.100");
  EXPECT_EQ(tools::fixedToString(0x00020042), "2.001");
  // The top bit is the sign: 0xFFFF8000 is -32768, and divided by 65536 that is -0.5. The sign
  // must show although the whole part is 0.
  EXPECT_EQ(tools::fixedToString(0xFFFF8000), "-0.500");
  EXPECT_EQ(tools::longDateTimeToString(tools::kLongDateTimeUnixOffset), "1970-01-01T00:00:00Z");
  // Five seconds into 1904 is before 1970, and such a time gives an empty text instead of a date.
  EXPECT_EQ(tools::longDateTimeToString(5), "");
}

}  // namespace
