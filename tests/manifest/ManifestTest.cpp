// The manifest's pieces: SHA-256 through libcrypto, the masking of the licensee's parts, the
// text format (round trip, and a table of one-rule breaks that the parser refuses with its
// reason), and how the manifest beside a diff is found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "manifest/Manifest.h"
#include "manifest/ManifestCheck.h"
#include "manifest/Sha256.h"
#include "manifest/TableSum.h"
#include "platform/LinuxFileSystem.h"
#include "platform/MemoryFileSystem.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/FontDiff.h"

namespace {

using manifest::Side;

// The reference to a five-char array takes a literal of exactly four characters and its
// terminator. A short tag such as "CFF" does not compile, so its blank has to be written out.
manifest::Tag tag(const char (&text)[5]) {
  return {static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]),
          static_cast<uint8_t>(text[3])};
}

// The span borrows the characters, so the string behind it must outlive each use. A temporary
// string lasts until the end of the full expression that calls this.
std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Hashes in one call and masks nothing, which makes it the plain reference for the masked sums
// below. value() throws if finish() has no digest, and the exception fails the test.
manifest::Digest digestOf(std::span<const uint8_t> bytes) {
  manifest::Sha256 h;
  h.update(bytes);
  return h.finish().value();
}

TEST(Sha256, KnownVectorsAndZeroRuns) {
  // The widely published SHA-256 vectors for "abc" and, next, for the empty message.
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            manifest::toHex(digestOf(bytesOf("abc"))));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            manifest::toHex(digestOf({})));
  // Zeros fed as a count hash like zeros in the input, across the helper's chunk size.
  std::vector<uint8_t> data(1000, 0);
  // The non-zero ends fix the length of the run between them: 1 + 998 + 1 = 1000 bytes. A run of
  // 997 or 999 zeros would move the 9 and change the digest.
  data[0] = 7;
  data[999] = 9;
  manifest::Sha256 h;
  h.update(std::span<const uint8_t>(data).first(1));
  h.updateZeros(998);
  h.update(std::span<const uint8_t>(data).last(1));
  EXPECT_EQ(digestOf(data), h.finish().value());
}

// The fixture family's name table with its serial strings, and its head table.
struct FixtureTables {
  // Members are initialised in the order they are declared, and the two tables below are cut out
  // of font, so font has to stay first.
  std::vector<uint8_t> font = fixtures::readFile(fixtures::oldFont()).value();
  std::vector<uint8_t> name = fixtures::tableBytes(font, "name");
  std::vector<uint8_t> head = fixtures::tableBytes(font, "head");
};

// Offsets of the serial strings inside the name table (any platform, name ID 13).
std::vector<size_t> serialOffsets(const std::vector<uint8_t>& name) {
  std::vector<size_t> out;
  // The header of a name table is big-endian: the record count at bytes 2..3, the start of the
  // string storage at 4..5. Shifts bind tighter than the bar, so bytes 0x01 0x02 give 0x0102 =
  // 258.
  const size_t count = size_t{name[2]} << 8 | name[3], storage = size_t{name[4]} << 8 | name[5];
  for (size_t k = 0; k < count; ++k) {
    // Records follow the 6-byte header and take 12 bytes each, so record 2 begins at 6 + 24 = 30.
    // Inside a record the name ID is at 6, the string's length at 8 and its offset, counted from
    // the storage, at 10. Nothing is checked against the table's end: the input must be well
    // formed.
    const uint8_t* r = name.data() + 6 + 12 * k;
    if ((r[6] << 8 | r[7]) != 13) continue;
    const size_t length = size_t{r[8]} << 8 | r[9], offset = size_t{r[10]} << 8 | r[11];
    // One entry per byte and record, without removing duplicates. Two records that shared a string
    // would list its offsets twice.
    for (size_t i = 0; i < length; ++i) out.push_back(storage + offset + i);
  }
  return out;
}

// A table's sum is the plain SHA-256 of its bytes, as sha256sum would give it for a table that
// masks nothing: checked against published vectors (FIPS 180-2), not against our own hashing.
TEST(TableSum, IsThePlainSha256OfTheTablesBytes) {
  const manifest::TableSum abc = manifest::tableSum(tag("CFF "), bytesOf("abc")).value();
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", manifest::toHex(abc.sha256));
  EXPECT_EQ(3u, abc.length);
  // A million bytes run through many hash blocks, where "abc" fits into one.
  const std::vector<uint8_t> million(1000000, 'a');
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
            manifest::toHex(manifest::tableSum(tag("GPOS"), million)->sha256));
  // head's checkSumAdjustment (bytes 8..11) is hashed as zeros: printf 'abcdefgh\0\0\0\0' | sha256sum
  EXPECT_EQ("69015e9e3812075c2b7b51a861e52f6dec32c9c126837a25304d4c54dcb0e389",
            manifest::toHex(manifest::tableSum(tag("head"), bytesOf("abcdefghWXYZ"))->sha256));
}

// Fed in pieces as a table is built, through and across the serial strings, the hash is the
// table's sum.
TEST(TableSum, FedInPiecesIsTheSameSum) {
  FixtureTables t;
  const manifest::Digest whole = manifest::tableSum(tag("name"), t.name)->sha256;
  for (uint64_t step : {1u, 3u, 7u, 64u, 1000u}) {
    manifest::MaskedHasher hash(tag("name"), t.name);
    // advance() takes a position in the table, not a number of bytes. The loop stops short of the
    // end, so finish() has to hash the rest: with 10 bytes and step 7 the calls are advance(0) and
    // advance(7), and bytes 7..9 are left to finish().
    for (uint64_t at = 0; at < t.name.size(); at += step) hash.advance(at);
    hash.advance(t.name.size() / 2);  // behind what is hashed: nothing
    EXPECT_EQ(whole, hash.finish().value()) << step;
  }
}

// A byte of the string storage that belongs to no serial.
size_t nonSerialString(const std::vector<uint8_t>& name) {
  const std::vector<size_t> serial = serialOffsets(name);
  // Starts at the first byte of the storage and steps over serial bytes. The walk has no end of
  // its own, so the table must store at least one string that is no serial.
  size_t at = size_t{name[4]} << 8 | name[5];
  while (std::count(serial.begin(), serial.end(), at) != 0) ++at;
  return at;
}

TEST(TableSum, MasksTheSerialStringsAndCheckSumAdjustmentOnly) {
  FixtureTables t;
  const std::vector<size_t> serial = serialOffsets(t.name);
  // Without serials the loops below would change nothing and the comparisons would hold for no
  // reason.
  ASSERT_FALSE(serial.empty());
  const manifest::TableSum name = manifest::tableSum(tag("name"), t.name).value();
  EXPECT_EQ(t.name.size(), name.length);

  std::vector<uint8_t> otherSerial = t.name;
  // XOR with a non-zero value changes the byte whatever it was; writing a fixed character could
  // leave some bytes as they are.
  for (size_t at : serial) otherSerial[at] ^= 0x5A;
  EXPECT_EQ(name, manifest::tableSum(tag("name"), otherSerial).value()) << "another licensee's serial";
  // What masking means: the serial's bytes hashed as zeros.
  std::vector<uint8_t> zeroed = t.name;
  for (size_t at : serial) zeroed[at] = 0;
  EXPECT_EQ(digestOf(zeroed), name.sha256);

  std::vector<uint8_t> otherName = t.name;
  // A single flipped bit outside the serials has to show, or the mask reaches too far.
  otherName[nonSerialString(t.name)] ^= 1;
  EXPECT_NE(name.sha256, manifest::tableSum(tag("name"), otherName)->sha256);

  const manifest::TableSum head = manifest::tableSum(tag("head"), t.head).value();
  std::vector<uint8_t> h = t.head;
  // Bytes 8 and 11 are the two ends of the masked field, and byte 7, changed further down, is the
  // last one before it. Together they fix where the mask starts.
  h[8] ^= 0xFF;
  h[11] ^= 0xFF;
  EXPECT_EQ(head, manifest::tableSum(tag("head"), h).value()) << "checkSumAdjustment";
  h[7] ^= 1;  // fontRevision
  EXPECT_NE(head.sha256, manifest::tableSum(tag("head"), h)->sha256);
  // The same bytes under another tag are not masked.
  EXPECT_EQ(digestOf(t.head), manifest::tableSum(tag("hhea"), t.head)->sha256);
}

// A serial of another length moves every string stored after it: the content sum stays,
// while any other string changed changes it.
TEST(TableSum, NameContentLeavesOutTheSerialWhateverItsLength) {
  FixtureTables t;
  const manifest::Digest content = manifest::nameContentSum(t.name).value();
  // The serial records' lengths and offsets may change; a record's string moved likewise.
  std::vector<uint8_t> longer = t.name;
  // The count is read from the untouched table, while the records are edited in the copy.
  const size_t count = size_t{t.name[2]} << 8 | t.name[3];
  for (size_t k = 0; k < count; ++k) {
    uint8_t* r = longer.data() + 6 + 12 * k;
    // Raises the low byte alone, without a carry, so the serial's length must have a low byte
    // below 254. The string now reaches two bytes into whatever follows it, which the content sum
    // must not notice.
    if ((r[6] << 8 | r[7]) == 13) r[9] = static_cast<uint8_t>(r[9] + 2);  // length + 2
  }
  // Two more bytes at the end keep a serial that is stored last inside the table after its length
  // has grown.
  longer.insert(longer.end(), {0, 0});
  EXPECT_EQ(content, manifest::nameContentSum(longer).value());
  std::vector<uint8_t> other = t.name;
  other[nonSerialString(t.name)] ^= 1;
  EXPECT_NE(content, manifest::nameContentSum(other).value());
  const size_t storage = size_t{t.name[4]} << 8 | t.name[5];
  // One byte of storage is left, so the records point past the end. The answer is then no sum at
  // all, not a sum over what is there.
  EXPECT_FALSE(manifest::nameContentSum(std::span<const uint8_t>(t.name).first(storage + 1)))
      << "strings past the table";
}

TEST(TableSum, NameTablesThatLieAboutTheirRecordsMaskOnlyWhatIsInside) {
  FixtureTables t;
  std::vector<uint8_t> name = t.name;
  // The low count byte stays, so the count is at least 0x7F00 = 32512 records, or 390144 bytes.
  name[2] = 0x7F;  // count far beyond the table: the records that are there still count
  EXPECT_FALSE(manifest::licenseeParts(tag("name"), name).empty());
  // Five bytes are less than the 6-byte header, so the storage offset cannot be read and there is
  // nothing to mask.
  EXPECT_TRUE(manifest::licenseeParts(tag("name"), std::span<const uint8_t>(name).first(5)).empty());
  // Eleven bytes end inside checkSumAdjustment, which takes bytes 8..11. A field that is cut off
  // is not masked in part.
  EXPECT_TRUE(manifest::licenseeParts(tag("head"), std::span<const uint8_t>(t.head).first(11)).empty());
}

// Written out, this manifest has nine lines: the version, "old 2", CFF, name, names, "new 1",
// name, names and "end". The line numbers in the refusals below count on that layout, so a table
// added here moves them.
manifest::Manifest sample() {
  manifest::Manifest m;
  FixtureTables t;
  // The head bytes merely serve as content under a tag that masks nothing.
  m.oldTables = {manifest::tableSum(tag("CFF "), t.head).value(), manifest::tableSum(tag("name"), t.name).value()};
  m.newTables = {manifest::tableSum(tag("name"), t.name).value()};
  // The largest length 32 bits can hold. It must survive the round trip, one more must be refused,
  // and it makes the new name table differ from the fixture in length while the digest still
  // agrees.
  m.newTables[0].length = 4294967295u;
  m.oldNames = manifest::nameContentSum(t.name);
  // Unlike the old names sum, so old and new cannot be swapped unnoticed in the round trip.
  m.newNames = digestOf(bytesOf("other"));
  return m;
}

TEST(ManifestText, RoundTripsAndReadsAsDocumented) {
  const manifest::Manifest m = sample();
  const std::string text = manifest::writeManifest(m);
  // A position of 0 pins the very start of the text. "CFF" is followed by two blanks: one belongs
  // to the tag, the other separates it from the length.
  EXPECT_EQ(0u, text.find("font-diff-sums 2\nold 2\nCFF  " + std::to_string(m.oldTables[0].length) + " " +
                          manifest::toHex(m.oldTables[0].sha256) + "\nname "));
  std::string reason;
  EXPECT_EQ(m, manifest::parseManifest(bytesOf(text), &reason)) << reason;
  EXPECT_EQ("font-diff-sums 2\nold 0\nnew 0\nend\n", manifest::writeManifest({}));
  manifest::Manifest noNames = m;
  // An empty string is the writer's way to refuse. Here and in the two cases below it will not
  // write what the parser would not take back.
  noNames.newNames.reset();
  EXPECT_EQ("", manifest::writeManifest(noNames)) << "a name table without its content sum";
  EXPECT_TRUE(manifest::parseManifest(bytesOf("font-diff-sums 2\nold 0\nnew 0\nend\n"), &reason));

  manifest::Manifest twice = m;
  twice.newTables.push_back(twice.newTables[0]);
  EXPECT_EQ("", manifest::writeManifest(twice));
  manifest::Manifest unreadable = m;
  // A zero byte is not printable, so this tag could not be read back from the text.
  unreadable.oldTables[0].tag[3] = 0;
  EXPECT_EQ("", manifest::writeManifest(unreadable));
}

// Every case breaks one rule of a good text; none is half-read.
TEST(ManifestText, RefusesEveryBrokenRuleWithItsReason) {
  const std::string good = manifest::writeManifest(sample());
  const size_t cff = good.find("CFF ");
  const std::string hex = manifest::toHex(sample().oldTables[0].sha256);
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"empty", "", "is empty"},
      {"another format", replace("font-diff-sums", "font-diff-sum"), "line 1 is not"},
      {"a later version", replace("sums 2", "sums 3"), "line 1 version 3 is not the version"},
      {"the block-sums version", replace("sums 2", "sums 1"), "line 1 version 1 sums tables through their blocks"},
      {"a version with a leading zero", replace("sums 2", "sums 02"), "line 1 has no version"},
      {"no line break at the end", good.substr(0, good.size() - 1), "does not end with a line break"},
      {"a CR line break", replace("end\n", "end\r\n"), "not printable ASCII"},
      {"a byte above ASCII", replace("name", "n\xC3\xA4me"), "not printable ASCII"},
      {"truncated in the old tables", good.substr(0, cff), "ends inside its old tables"},
      {"truncated before end", good.substr(0, good.size() - 4), "ends before its \"end\" line"},
      {"lines after end", good + "end\n", "has lines after"},
      {"no new section", replace("new 1", "neu 1"), "line 6 is not \"new"},
      {"a count above 255", replace("old 2", "old 256"), "line 2 is not \"old"},
      {"a count too high for the lines", replace("old 2", "old 3"), "line 5 does not begin with a four-byte tag"},
      {"a tag twice", replace("CFF ", "name"), "line 4 lists old table 'name' twice"},
      {"a tag with an inner blank", replace("CFF ", "C FF"), "line 3 has tag 'C FF'"},
      {"a blank tag", replace("CFF ", "    "), "which is no table tag"},
      {"a length with a leading zero", replace("CFF  ", "CFF  0"), "line 3 has no table length"},
      {"a length beyond 32 bits", replace("4294967295", "4294967296"), "line 7 has no table length"},
      {"a digest one digit short", replace(hex, hex.substr(1)), "line 3 has no SHA-256"},
      {"a digest in upper case", replace(hex.substr(0, 2), "AB"), "no SHA-256"},
      {"a blank too many", replace("CFF  ", "CFF   "), "line 3 has no table length"},
      {"larger than the bound", good + std::string(manifest::kMaxFileSize, '\n'), "larger than 65536 bytes"},
      {"a name table without its names line", replace("names ", "name  "), "line 5 is not \"names <sha256>\""},
      {"a names line where no name table is", replace("name ", "post "), "line 5 is not \"new"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(manifest::parseManifest(bytesOf(c.text), &reason)) << c.what;
    // The expected text is a fragment, since a reason may also quote what was found.
    EXPECT_NE(std::string::npos, reason.find(c.reason)) << c.what << ": " << reason;
  }
}

TEST(ManifestFile, AbsentLoadedOrRefusedBesideTheDiff) {
  platform::MemoryFileSystem fs;
  EXPECT_EQ("/r/VT-KoruminaTQzw5-Reg.pa.sums", manifest::manifestPathFor("/r/VT-KoruminaTQzw5-Reg.pa"));
  // A missing manifest has a state of its own, apart from one that is there but refused.
  EXPECT_EQ(manifest::ManifestFile::Absent, manifest::loadManifestFor(fs, "/r/d.pa").state);

  const std::string text = manifest::writeManifest(sample());
  fs.setFile("/r/d.pa.sums", std::vector<uint8_t>(text.begin(), text.end()));
  manifest::ManifestFile loaded = manifest::loadManifestFor(fs, "/r/d.pa");
  EXPECT_EQ(manifest::ManifestFile::Loaded, loaded.state);
  EXPECT_EQ(sample(), loaded.manifest);

  // Five bytes are "end\n" and the line break before it, so the text stops right after a digest.
  // Cutting four would leave a final line break and give the reason about the missing "end" line.
  fs.setFile("/r/d.pa.sums", std::vector<uint8_t>(text.begin(), text.end() - 5));
  manifest::ManifestFile refused = manifest::loadManifestFor(fs, "/r/d.pa");
  EXPECT_EQ(manifest::ManifestFile::Refused, refused.state);
  EXPECT_EQ("does not end with a line break", refused.reason);
}

// On the real file system a manifest beyond the parser's bound is measured, not read: a sparse
// gigabyte is refused with its size at once (reading it would take a gigabyte of memory).
TEST(ManifestFile, LargerThanTheBoundIsRefusedUnread) {
  // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/manifest-test-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(folder));
  const std::string diff = std::string(folder) + "/d.pa";
  const std::string sums = manifest::manifestPathFor(diff);
  platform::LinuxFileSystem fs;
  struct Case {
    uint64_t size;
    manifest::ManifestFile::State state;
    std::string reason;
  };
  const std::string good = manifest::writeManifest(sample());
  // 1 << 30 is 1073741824, the size the reason quotes. The second case is one byte over the bound,
  // and the last has its natural size, which shows that the path and the content are good.
  for (const Case& c : {Case{uint64_t{1} << 30, manifest::ManifestFile::Refused, "larger than 65536 bytes (1073741824)"},
                        Case{manifest::kMaxFileSize + 1, manifest::ManifestFile::Refused, "larger than 65536 bytes (65537)"},
                        Case{good.size(), manifest::ManifestFile::Loaded, ""}}) {
    const int fd = ::open(sums.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_LE(0, fd);
    ASSERT_EQ(static_cast<ssize_t>(good.size()), ::write(fd, good.data(), good.size()));
    // Growing the file this way leaves a hole that reads as zeros and takes up no disk space. In
    // the last case the size is already right and nothing changes.
    ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(c.size)));
    ::close(fd);
    const manifest::ManifestFile file = manifest::loadManifestFor(fs, diff);
    EXPECT_EQ(c.state, file.state) << c.size;
    EXPECT_EQ(c.reason, file.reason) << c.size;
  }
  ::unlink(sums.c_str());
  ::rmdir(folder);
}

TEST(ManifestCheck, NamesTheTableTheSideAndWhatDiffers) {
  FixtureTables t;
  const manifest::Manifest m = sample();
  // An empty answer means that the table matches.
  EXPECT_FALSE(manifest::compareTable(m, Side::Old, tag("name"), t.name));
  // value() throws when the table matches, so this serves only for cases that expect a difference.
  auto mismatch = [&](Side side, const char (&which)[5], const std::vector<uint8_t>& bytes) {
    return manifest::describe(manifest::compareTable(m, side, tag(which), bytes).value());
  };
  // The tag is looked up before the bytes matter: the name table's content is passed, yet the
  // answer is about the missing GPOS.
  EXPECT_EQ("table 'GPOS' is not among the manifest's old tables", mismatch(Side::Old, "GPOS", t.name));
  const diff::Refusal r = manifest::refusalOf(manifest::compareTable(m, Side::New, tag("GPOS"), t.name).value());
  EXPECT_EQ("manifest-new-version: 'GPOS': is not among the manifest's new tables", diff::describe(r));
  // The digest in the manifest is right here and only the length was altered in sample(), so the
  // length is what gets reported.
  EXPECT_EQ("table 'name' is " + std::to_string(t.name.size()) + " bytes, the manifest's new version 4294967295",
            mismatch(Side::New, "name", t.name));
  std::vector<uint8_t> changed = t.name;
  changed[nonSerialString(t.name)] ^= 1;
  EXPECT_EQ("table 'name' differs from the manifest's old version (same length, other content)",
            mismatch(Side::Old, "name", changed));
}

}  // namespace
