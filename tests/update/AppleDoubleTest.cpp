// Type and creator codes as AppleDouble Finder info: the Netatalk metadata record in an
// extended attribute, the "._" companion file, and their reading back.
#include "platform/AppleDouble.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/ByteReader.h"
#include "platform/LinuxFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

namespace ad = platform::appledouble;

// Four ASCII characters packed with the first in the high byte: 0x73 0x66 0x6E 0x74 spells "sfnt".
// Stored big-endian, the two codes therefore show up in a record as the text "sfntATMC".
constexpr uint32_t kSfnt = 0x73666E74;
constexpr uint32_t kAtmc = 0x41544D43;

// Reads big-endian. A read past the end is reported as a test failure and the function still
// returns; ASSERT cannot be used here because the function returns a value.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  platform::ByteReader r(b);
  EXPECT_TRUE(r.seek(at) && r.readU32(&v));
  return v;
}

// There is no range check: at + n must lie within b, so the size of the record has to be settled
// before this is called.
std::string textAt(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

TEST(AppleDoubleRecord, MetadataRecordHasTheNetatalkLayout) {
  const std::vector<uint8_t> r = ad::makeMetadataRecord(kSfnt, kAtmc);
  // Fatal on purpose, since the lines below index the record directly.
  ASSERT_EQ(r.size(), 402u);
  EXPECT_EQ(u32At(r, 0), 0x00051607u);
  EXPECT_EQ(u32At(r, 4), 0x00020000u);
  EXPECT_EQ(textAt(r, 8, 16), "Netatalk        ");
  EXPECT_EQ(r[24], 0);
  // The count is a 16-bit big-endian field at 24. Entries of 12 bytes (id, offset, length) follow
  // from 26, so eight of them end at 26 + 8 * 12 = 122, exactly where the Finder info starts.
  EXPECT_EQ(r[25], 8);  // entries
  // First entry: Finder info (9) at 122, 32 bytes.
  EXPECT_EQ(u32At(r, 26), 9u);
  EXPECT_EQ(u32At(r, 30), 122u);
  EXPECT_EQ(u32At(r, 34), 32u);
  EXPECT_EQ(textAt(r, 122, 8), "sfntATMC");
  // The codes take the first 8 of the 32 Finder info bytes (122 to 129), which leaves 130 to 153
  // to be zero.
  for (size_t i = 130; i < 154; ++i) EXPECT_EQ(r[i], 0) << i;  // Finder flags etc. clear
  auto codes = ad::readCodes(r);
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(*codes, std::make_pair(kSfnt, kAtmc));
}

TEST(AppleDoubleRecord, CompanionRecordHasFinderInfoAndEmptyResourceFork) {
  const std::vector<uint8_t> r = ad::makeCompanionRecord(kSfnt, kAtmc);
  ASSERT_EQ(r.size(), 82u);
  EXPECT_EQ(textAt(r, 8, 16), "Mac OS X        ");
  // With two entries the table ends at 26 + 2 * 12 = 50, where the Finder info begins; its 32
  // bytes end at 82.
  EXPECT_EQ(r[25], 2);
  EXPECT_EQ(u32At(r, 26), 9u);
  EXPECT_EQ(u32At(r, 30), 50u);
  // The second entry, the resource fork (2), has length 0 and points at 82, the end of the record.
  // An empty fork thus still has an offset that is not past the end.
  EXPECT_EQ(u32At(r, 38), 2u);
  EXPECT_EQ(u32At(r, 42), 82u);
  EXPECT_EQ(u32At(r, 46), 0u);
  EXPECT_EQ(textAt(r, 50, 8), "sfntATMC");
}

// One field corrupted at a time in a good record: none may be read as holding codes.
TEST(AppleDoubleRecord, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  // Each value replaces one 32-bit field of the first entry or the header. For example, offset 400
  // with the kept length 32 would end at 432 in a record of 402 bytes, and length 4 cannot hold
  // the 8 bytes of codes.
  const Case cases[] = {
      {"magic", 0, 0x00051600},
      {"version 1", 4, 0x00010000},
      {"Finder info offset outside", 30, 400},
      {"Finder info length outside", 34, 0x1000},
      {"Finder info too short for the codes", 34, 4},
      {"no Finder info entry", 26, 3},
      // Codes written there would change the record's own entry table: it would not read
      // back as written (a fuzzer with a round-trip oracle found this).
      {"Finder info laid over the entry table", 30, 26},
      {"Finder info laid over the header", 30, 0},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that corruptions do not add up and a refusal can be put
    // down to the one field.
    std::vector<uint8_t> r = ad::makeMetadataRecord(kSfnt, kAtmc);
    platform::ByteWriter(r).putU32(c.offset, c.value);
    EXPECT_FALSE(ad::readCodes(r).has_value()) << c.name;
    // Writing has to refuse whatever reading refuses, or codes could be stored that nobody can
    // read back.
    EXPECT_FALSE(ad::writeCodes(r, kSfnt, kAtmc)) << c.name;
  }
  // A count of 65535 claims a table of 26 + 65535 * 12 = 786446 bytes in a record of 402. The
  // first id is changed as well, so that a search cannot end at a match before it meets the bad
  // count.
  std::vector<uint8_t> manyEntries = ad::makeMetadataRecord(kSfnt, kAtmc);
  platform::ByteWriter(manyEntries).putU16(24, 0xFFFF);
  platform::ByteWriter(manyEntries).putU32(26, 3);  // Finder info not among the first
  EXPECT_FALSE(ad::readCodes(manyEntries).has_value());
  const std::vector<uint8_t> good = ad::makeMetadataRecord(kSfnt, kAtmc);
  // 25 bytes cut the entry count in half. 130 bytes do contain both codes, but the entry claims 32
  // bytes up to 154, so the whole entry must fit and not just the part that is used.
  EXPECT_FALSE(ad::readCodes(std::span(good).first(25)).has_value());
  EXPECT_FALSE(ad::readCodes(std::span(good).first(130)).has_value());
}

TEST(AppleDoubleRecord, WritingCodesKeepsEveryOtherByte) {
  std::vector<uint8_t> r = ad::makeMetadataRecord(0x3F3F3F3F, 0x3F3F3F3F);
  r[130] = 0x01;  // a Finder flag
  r[160] = 'x';   // the comment area
  // Copied before the write and patched by hand afterwards, so the comparison covers all 402 bytes
  // and not only the two marked ones.
  std::vector<uint8_t> expected = r;
  ASSERT_TRUE(ad::writeCodes(r, kSfnt, kAtmc));
  std::memcpy(expected.data() + 122, "sfntATMC", 8);
  EXPECT_EQ(r, expected);
}

TEST(AppleDoubleRecord, CompanionPath) {
  EXPECT_EQ(ad::companionPath("/a/b/Font.otf"), "/a/b/._Font.otf");
  EXPECT_EQ(ad::companionPath("Font.otf"), "._Font.otf");
  // An empty result means there is no companion: a name that already starts with "._" does not get
  // a second prefix, and a path ending in a slash has no file name.
  EXPECT_EQ(ad::companionPath("/a/._Font.otf"), "");
  EXPECT_EQ(ad::companionPath("/a/"), "");
}

// Every test gets its own folder holding just Font.otf, so the exact listings of names below also
// reveal a stray companion.
class AppleDoubleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(dir.writeFile("Font.otf", std::string("OTTO")));
  }
  // A file that cannot be read gives an empty vector, which fails a comparison with the expected
  // bytes instead of ending the test.
  std::vector<uint8_t> read(const std::string& rel) { return fs.readFile(dir.at(rel)).value_or(std::vector<uint8_t>{}); }

  test_support::TempDir dir;
  platform::LinuxFileSystem fs;
};

TEST_F(AppleDoubleFiles, CodesGoIntoTheNetatalkAttribute) {
  ASSERT_TRUE(fs.setTypeAndCreator(dir.at("Font.otf"), kSfnt, kAtmc)) << fs.lastError();
  // Larger than the record, so that an attribute of the wrong length is reported with its length
  // and not as ERANGE.
  std::vector<uint8_t> raw(1024);
  ssize_t n = ::lgetxattr(dir.at("Font.otf").c_str(), "user.org.netatalk.Metadata", raw.data(), raw.size());
  // Setting the codes can succeed without attributes, through the companion file, so only this
  // direct look tells whether the attribute can be checked here.
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(n, 402);
  raw.resize(402);
  EXPECT_EQ(raw, ad::makeMetadataRecord(kSfnt, kAtmc));
  EXPECT_EQ(fs.typeAndCreator(dir.at("Font.otf")), std::make_pair(kSfnt, kAtmc));
  // Once the attribute holds the codes, no "._" file may be left beside the font.
  EXPECT_EQ(allNamesIn(dir.path()), std::set<std::string>{"Font.otf"});
}

TEST_F(AppleDoubleFiles, AnExistingRecordKeepsItsFinderFlags) {
  std::vector<uint8_t> record = ad::makeMetadataRecord(0x54455854, 0x74747874);  // TEXT/ttxt
  // Byte 130 is the first after the codes; it must survive, which shows that the record is patched
  // and not made anew.
  record[130] = 0x40;
  if (::lsetxattr(dir.at("Font.otf").c_str(), "user.org.netatalk.Metadata", record.data(), record.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(fs.setTypeAndCreator(dir.at("Font.otf"), kSfnt, kAtmc));
  std::vector<uint8_t> raw(402);
  ASSERT_EQ(::lgetxattr(dir.at("Font.otf").c_str(), "user.org.netatalk.Metadata", raw.data(), raw.size()), 402);
  EXPECT_EQ(textAt(raw, 122, 8), "sfntATMC");
  EXPECT_EQ(raw[130], 0x40);
}

TEST_F(AppleDoubleFiles, ALinkIsNotFollowed) {
  ASSERT_TRUE(dir.makeSymlink(dir.at("Font.otf"), "link.otf"));
  EXPECT_FALSE(fs.setTypeAndCreator(dir.at("link.otf"), kSfnt, kAtmc));
  // The refusal alone is not enough: the file behind the link must not have received codes either,
  // and neither name may have gained a companion.
  EXPECT_FALSE(fs.typeAndCreator(dir.at("Font.otf")).has_value());
  EXPECT_EQ(allNamesIn(dir.path()), (std::set<std::string>{"Font.otf", "link.otf"}));
}

// Where the volume has no extended attributes the codes go into "._<name>".
TEST_F(AppleDoubleFiles, CompanionFileIsWrittenAndReadBack) {
  // Calls the companion functions directly, so this path is tested on volumes with attributes too.
  ASSERT_TRUE(ad::writeCompanionCodes(dir.at("Font.otf"), kSfnt, kAtmc));
  EXPECT_EQ(read("._Font.otf"), ad::makeCompanionRecord(kSfnt, kAtmc));
  EXPECT_EQ(ad::readCompanionCodes(dir.at("Font.otf")), std::make_pair(kSfnt, kAtmc));
  EXPECT_TRUE(ad::isCompanionFile(dir.at("._Font.otf")));
}

TEST_F(AppleDoubleFiles, ExistingCompanionIsPatchedInPlace) {
  // As macOS writes them: Finder info entry of 3760 bytes (with extended attributes),
  // resource fork at 4096.
  std::vector<uint8_t> mac = ad::makeCompanionRecord(0x3F3F3F3F, 0x3F3F3F3F);
  // The filler after byte 82 makes any stray write visible. The Finder info now runs from 50 to 50
  // + 3760 = 3810, inside the 4096 bytes, and the empty fork sits at the very end.
  mac.resize(4096, 0xA5);
  platform::ByteWriter(mac).putU32(34, 3760);
  platform::ByteWriter(mac).putU32(42, 4096);
  ASSERT_TRUE(dir.writeFile("._Font.otf", mac));
  ASSERT_TRUE(ad::writeCompanionCodes(dir.at("Font.otf"), kSfnt, kAtmc));
  // The expected file is the same buffer with 8 bytes changed, so its length and both altered
  // entries must be kept.
  std::memcpy(mac.data() + 50, "sfntATMC", 8);
  EXPECT_EQ(read("._Font.otf"), mac);
}

TEST_F(AppleDoubleFiles, PlantedLinkAtCompanionIsNotFollowed) {
  ASSERT_TRUE(dir.writeFile("victim", std::string("victim")));
  ASSERT_TRUE(dir.makeSymlink(dir.at("victim"), "._Font.otf"));
  EXPECT_FALSE(ad::writeCompanionCodes(dir.at("Font.otf"), kSfnt, kAtmc));
  EXPECT_EQ(read("victim"), std::vector<uint8_t>({'v', 'i', 'c', 't', 'i', 'm'}));
}

TEST_F(AppleDoubleFiles, CompanionFollowsItsFileOnRenameAndRemove) {
  ASSERT_TRUE(ad::writeCompanionCodes(dir.at("Font.otf"), kSfnt, kAtmc));
  // Named like the companion of "notes" but without a valid record, so removing "notes" must leave
  // it in place.
  ASSERT_TRUE(dir.writeFile("._notes", std::string("not AppleDouble")));
  ASSERT_TRUE(dir.writeFile("notes", std::string("n")));
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(fs.renameAt(*folder, "Font.otf", "Moved.otf", false));
  EXPECT_EQ(allNamesIn(dir.path()), (std::set<std::string>{"Moved.otf", "._Moved.otf", "notes", "._notes"}));
  // The codes were put only into the companion, so this also shows that reading falls back to it
  // under the new name.
  EXPECT_EQ(fs.typeAndCreator(dir.at("Moved.otf")), std::make_pair(kSfnt, kAtmc));
  ASSERT_TRUE(fs.removeAt(*folder, "Moved.otf"));
  ASSERT_TRUE(fs.removeAt(*folder, "notes"));
  EXPECT_EQ(allNamesIn(dir.path()), std::set<std::string>{"._notes"});  // not ours to delete
}

// Another user's AppleDouble file at a companion's name (in a folder both may write) goes
// with nothing of ours: not removed with its file, not moved nor replaced by a rename.
TEST_F(AppleDoubleFiles, AnotherUsersFileAtTheCompanionsNameStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  const std::vector<uint8_t> theirs = ad::makeCompanionRecord(0x54455854, 0x74747874);
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto plant = [&](const std::string& name) {
    ASSERT_TRUE(dir.writeFile(name, theirs));
    ASSERT_EQ(::chown(dir.at(name).c_str(), 65534, 65534), 0);
  };
  plant("._Font.otf");
  ASSERT_TRUE(fs.renameAt(*folder, "Font.otf", "Moved.otf", false));
  EXPECT_EQ(allNamesIn(dir.path()), (std::set<std::string>{"Moved.otf", "._Font.otf"}));
  // Our file renamed over a name whose companion is theirs, and swapped with another.
  ASSERT_TRUE(ad::writeCompanionCodes(dir.at("Moved.otf"), kSfnt, kAtmc));
  ASSERT_TRUE(dir.writeFile("Font.otf", std::string("OTTO")));
  ASSERT_TRUE(fs.renameAt(*folder, "Moved.otf", "Font.otf", false));
  EXPECT_EQ(read("._Font.otf"), theirs);
  ASSERT_TRUE(dir.writeFile("Other.otf", std::string("OTTO")));
  ASSERT_TRUE(fs.renameAt(*folder, "Other.otf", "Font.otf", true));
  EXPECT_EQ(read("._Font.otf"), theirs);
  EXPECT_FALSE(std::filesystem::exists(dir.at("._Other.otf")));
  // Removed, by either removal, without theirs.
  ASSERT_TRUE(fs.removeAt(*folder, "Font.otf"));
  const auto attributes = fs.attributesAt(*folder, "Other.otf");
  ASSERT_TRUE(attributes.has_value());
  ASSERT_TRUE(fs.removeUnusedAt(*folder, "Other.otf", *attributes));
  EXPECT_EQ(read("._Font.otf"), theirs);
  plant("._Other.otf");
  ASSERT_TRUE(dir.writeFile("Other.otf", std::string("OTTO")));
  const auto again = fs.attributesAt(*folder, "Other.otf");
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(fs.removeUnusedAt(*folder, "Other.otf", *again));
  EXPECT_EQ(read("._Other.otf"), theirs);
}

// A volume that gives every file one owner (exFAT or FAT mounted with uid=): the companion
// made new for a new file is ours, whatever owner the volume shows for it. Here a child
// whose file-system ids are another user's stands in for such a volume.
TEST_F(AppleDoubleFiles, ANewCompanionIsOursWhateverOwnerTheVolumeGivesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create files as another user";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setfsgid(65534);
    ::setfsuid(65534);
    ::_exit(ad::writeCompanionCodesAt(folder->fd(), "Font.otf", kSfnt, kAtmc, true, "", 65534) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read("._Font.otf"), ad::makeCompanionRecord(kSfnt, kAtmc));
}

// A run killed between making its new file's companion and writing it leaves that companion
// empty beside the sibling; the next run's removal of the sibling takes it along, else the
// companion of that run's own new file could never be made there.
TEST_F(AppleDoubleFiles, AnEmptyCompanionGoesWithTheLeftoverItWasMadeFor) {
  ASSERT_TRUE(dir.writeFile(".Font.otf.fontreviser-new", std::string("OTTO")));
  ASSERT_TRUE(dir.writeFile("._.Font.otf.fontreviser-new", std::string()));
  ASSERT_TRUE(dir.writeFile("._Font.otf", std::string()));
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  const auto attributes = fs.attributesAt(*folder, ".Font.otf.fontreviser-new");
  ASSERT_TRUE(attributes.has_value());
  ASSERT_TRUE(fs.removeUnusedAt(*folder, ".Font.otf.fontreviser-new", *attributes));
  // A plain removal keeps to AppleDouble companions.
  ASSERT_TRUE(fs.removeAt(*folder, "Font.otf"));
  EXPECT_EQ(allNamesIn(dir.path()), std::set<std::string>{"._Font.otf"});

  // Root revising another user's font makes the companion as its own and only then gives it
  // that user: killed in between, the sibling is the user's and the empty companion root's.
  // A third user's file at that name stays.
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534, kThird = 12345;
  for (const auto& [companionOwner, removed] : {std::pair{::geteuid(), true}, std::pair{kThird, false}}) {
    SCOPED_TRACE("companion of " + std::to_string(companionOwner));
    ASSERT_TRUE(dir.writeFile(".Font.otf.fontreviser-new", std::string("OTTO")));
    ASSERT_TRUE(dir.writeFile("._.Font.otf.fontreviser-new", std::string()));
    ASSERT_EQ(::chown(dir.at(".Font.otf.fontreviser-new").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(dir.at("._.Font.otf.fontreviser-new").c_str(), companionOwner, companionOwner), 0);
    const auto theirs = fs.attributesAt(*folder, ".Font.otf.fontreviser-new");
    ASSERT_TRUE(theirs.has_value());
    ASSERT_TRUE(fs.removeUnusedAt(*folder, ".Font.otf.fontreviser-new", *theirs));
    const std::set<std::string> left = removed ? std::set<std::string>{"._Font.otf"}
                                               : std::set<std::string>{"._Font.otf", "._.Font.otf.fontreviser-new"};
    EXPECT_EQ(allNamesIn(dir.path()), left);
    ::unlink(dir.at("._.Font.otf.fontreviser-new").c_str());
  }
}

// A new file's companion is created exclusively: whatever already holds its name (another
// user's file, a hard link to a file elsewhere) is refused and left as it was. An existing
// file's companion with a second link, or of another owner, is not rewritten either.
TEST_F(AppleDoubleFiles, CompanionsThatAreNotOursAreNeverWritten) {
  const std::vector<uint8_t> victim = ad::makeCompanionRecord(0x54455854, 0x74747874);
  ASSERT_TRUE(dir.writeFile("victim", victim));
  // The record is well formed and belongs to this user, so only the taken name or the second link
  // can be the reason for a refusal.
  ASSERT_TRUE(dir.makeHardLink("victim", "._Font.otf"));
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  // With true the companion must be created new, so the taken name gives EEXIST. With false an
  // existing one may be patched, and the link count is what refuses it, with EPERM.
  EXPECT_FALSE(ad::writeCompanionCodesAt(folder->fd(), "Font.otf", kSfnt, kAtmc, true));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(ad::writeCompanionCodesAt(folder->fd(), "Font.otf", kSfnt, kAtmc, false));
  EXPECT_EQ(errno, EPERM);
  EXPECT_FALSE(ad::writeCompanionCodes(dir.at("Font.otf"), kSfnt, kAtmc));
  EXPECT_EQ(read("victim"), victim);

  // Giving a file to another owner needs root, so other users end the test here.
  if (::geteuid() != 0) return;
  // The hard link is replaced by a separate file with a single link, which leaves the owner as the
  // only reason for EPERM.
  ASSERT_EQ(::unlink(dir.at("._Font.otf").c_str()), 0);
  ASSERT_TRUE(dir.writeFile("._Font.otf", victim));
  ASSERT_EQ(::chown(dir.at("._Font.otf").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ad::writeCompanionCodes(dir.at("Font.otf"), kSfnt, kAtmc));
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(read("._Font.otf"), victim);
}

// A new file's companion that cannot be written (the volume full) is not left behind
// empty: it would hold the name that the next revision's companion must take.
TEST_F(AppleDoubleFiles, ANewCompanionThatCannotBeWrittenIsRemoved) {
  ASSERT_TRUE(dir.writeFile("._Font.otf", ad::makeCompanionRecord(0x54455854, 0x74747874)));
  ASSERT_TRUE(dir.writeFile("New.otf", std::string("OTTO")));
  auto folder = fs.openFolder(dir.path());
  ASSERT_TRUE(folder.has_value());
  for (const std::string startFrom : {"", "Font.otf"}) {
    SCOPED_TRACE("starting from '" + startFrom + "'");
    // Writes refused in a child, as on a full volume (no file may grow).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit none{0, 0};
      const bool refused = ::setrlimit(RLIMIT_FSIZE, &none) == 0 &&
                           !ad::writeCompanionCodesAt(folder->fd(), "New.otf", kSfnt, kAtmc, true, startFrom,
                                                      ::geteuid());
      ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(allNamesIn(dir.path()), (std::set<std::string>{"Font.otf", "._Font.otf", "New.otf"}));
    // Once there is room, the companion is written.
    ASSERT_TRUE(ad::writeCompanionCodesAt(folder->fd(), "New.otf", kSfnt, kAtmc, true, startFrom, ::geteuid()));
    EXPECT_EQ(ad::readCompanionCodes(dir.at("New.otf")), std::make_pair(kSfnt, kAtmc));
    ASSERT_EQ(::unlink(dir.at("._New.otf").c_str()), 0);
  }
}

}  // namespace
}  // namespace update_test
