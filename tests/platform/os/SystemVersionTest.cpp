/*
 * Checks the two halves of finding the system version: which file a FileSystemVersionSource takes
 * it from, and how the text becomes numbers. The fixture writes small os-release files into a
 * temporary folder and points a new source at them and at the ready-made property lists. An
 * existing property list decides the answer even when it cannot be used, and the os-release files
 * count when it is missing. The last tests split version text into three integers and pack them
 * into hexadecimal digits.
 */
#include "platform/os/SystemVersion.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

using test_support::TempDir;

const std::string kPlists = FR_PLIST_FIXTURES;

class SystemVersionSourceTest : public ::testing::Test {
 protected:
  // The unnamed stream is closed at the end of its statement, so the text is on disk before the
  // path goes to a source. A second call with the same name replaces the file, which the case
  // table below relies on.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Builds a new source for each call, so no answer can be carried over from an earlier one. The
  // order of `osRelease` matters: the first file that exists is the one read.
  std::optional<std::string> versionWith(std::string plist, std::vector<std::string> osRelease) {
    return FileSystemVersionSource(SystemVersionPaths{std::move(plist), std::move(osRelease)}).productVersion();
  }
  std::string missing(const std::string& name) { return dir.path() + "/" + name; }

  // gtest builds a fixture object per test, so files written by one test are not there for the
  // next.
  TempDir dir;
};

TEST_F(SystemVersionSourceTest, ReadsProductVersionFromXmlAndBinaryPropertyLists) {
  for (const char* file : {"good.xml.plist", "good.bin.plist"}) {
    // The os-release says 12 while the lists say 10.13.6, so the answer shows which file was read.
    SCOPED_TRACE(file);
    // The property list wins over an os-release that exists.
    EXPECT_EQ(versionWith(kPlists + "/" + file, {write("os-release", "VERSION_ID=12\n")}), "10.13.6");
  }
}

TEST_F(SystemVersionSourceTest, UnusablePropertyListAnswersNoneWithoutFallingBack) {
  // A valid os-release is offered in each case. An answer of "12" instead of none would mean that
  // the source had fallen back.
  const std::string osRelease = write("os-release", "VERSION_ID=12\n");
  for (const char* file :
       {"no-product-version.xml.plist", "no-product-version.bin.plist", "empty-product-version.xml.plist",
        "empty-product-version.bin.plist", "integer-product-version.xml.plist", "integer-product-version.bin.plist",
        "root-is-array.xml.plist", "root-is-array.bin.plist", "truncated.bin.plist", "not-a-plist.plist"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(versionWith(kPlists + "/" + file, {osRelease}), std::nullopt);
  }
  // An empty file exists, so it counts as a bad property list and not as a missing one.
  EXPECT_EQ(versionWith(write("empty.plist", ""), {osRelease}), std::nullopt);
  EXPECT_EQ(versionWith(dir.path(), {osRelease}), std::nullopt) << "a folder in place of the file";
}

TEST_F(SystemVersionSourceTest, WithoutPropertyListReadsVersionIdOfOsRelease) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // Quotes, blanks around the line and a carriage return are dropped, and an escaped quote inside
  // double quotes is kept as a plain one: 1\"2 gives 1"2. A commented line or a longer name such
  // as MY_VERSION_ID is no assignment, and an empty value counts as none.
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
       "VERSION=\"12 (bookworm)\"\nID=debian\n",
       "12"},
      {"NAME=Ubuntu\nVERSION_ID=22.04\n", "22.04"},
      {"VERSION_ID='10.8'", "10.8"},
      {"  VERSION_ID=\"1\\\"2\"  \r\n", "1\"2"},
      {"# VERSION_ID=9\nVERSION_ID=\"11.0\"\n", "11.0"},
      {"VERSION_ID=9\nVERSION_ID=10.15.7.1\n", "10.15.7.1"},  // the last assignment holds, as in a shell
      {"NAME=Arch\nID=arch\nBUILD_ID=rolling\n", std::nullopt},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"MY_VERSION_ID=3\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(versionWith(missing("SystemVersion.plist"), {write("os-release", c.text)}), c.expected);
  }
}

// The answer depends on whether the property list exists, not on whether it can be read. Callers
// can thus tell a bad macOS version from a Linux one.
TEST_F(SystemVersionSourceTest, OnlyThePropertyListGivesAMacOSVersion) {
  const std::string osRelease = write("os-release", "VERSION_ID=9.4\n");
  EXPECT_TRUE(FileSystemVersionSource(SystemVersionPaths{kPlists + "/good.xml.plist", {osRelease}}).isProductVersionOfMacOS());
  EXPECT_TRUE(FileSystemVersionSource(SystemVersionPaths{kPlists + "/not-a-plist.plist", {osRelease}}).isProductVersionOfMacOS())
      << "a broken list is still judged, and refused";
  EXPECT_FALSE(FileSystemVersionSource(SystemVersionPaths{missing("SystemVersion.plist"), {osRelease}}).isProductVersionOfMacOS());
}

TEST_F(SystemVersionSourceTest, FallsBackToTheSecondOsReleaseOnlyWhenTheFirstIsMissing) {
  const std::string usrLib = write("usr-lib-os-release", "VERSION_ID=12\n");
  EXPECT_EQ(versionWith(missing("plist"), {missing("etc-os-release"), usrLib}), "12");
  // The first file exists but has no VERSION_ID, so the answer is none although the second file
  // holds 12.
  EXPECT_EQ(versionWith(missing("plist"), {write("etc-os-release", "ID=debian\n"), usrLib}), std::nullopt);
  EXPECT_EQ(versionWith(missing("plist"), {missing("a"), missing("b")}), std::nullopt);
}

// Reads the real files of the machine, so it fails on a distribution whose os-release has no
// VERSION_ID.
TEST(SystemVersionSource, ThisMachineAnswersSomething) {
  // Debian 12 in CI: os-release has VERSION_ID "12".
  const auto version = systemVersionSource().productVersion();
  ASSERT_TRUE(version.has_value());
  EXPECT_FALSE(version->empty());
}

TEST(ProductVersion, SplitAndPacked) {
  struct Case {
    const char* text;
    // The parts as split, before any saturation: 10.13.6 keeps minor 13 here and loses it only
    // when packed. A missing or non-numeric part reads as 0, and a number too large for 32 bits
    // stops at the limit of its sign.
    int32_t major, minor, bugfix;
    // Two decimal digits of major, then one each of minor and bugfix, written as hexadecimal
    // digits. 100.2.3 becomes 99, 2, 3 and so 0x9923; negative parts become 0.
    int32_t packed;
  };
  const Case cases[] = {
      {"10.7.0", 10, 7, 0, 0x1070},
      {"10.7.5", 10, 7, 5, 0x1075},
      {"10.8", 10, 8, 0, 0x1080},
      {"10.13.6", 10, 13, 6, 0x1096},   // minor saturates at 9
      {"10.15.7.1", 10, 15, 7, 0x1097}, // fourth component ignored
      {"11.0", 11, 0, 0, 0x1100},
      {"12", 12, 0, 0, 0x1200},  // Debian 12
      {"10", 10, 0, 0, 0x1000},
      {"9.9.9", 9, 9, 9, 0x0999},
      {"26.1", 26, 1, 0, 0x2610},
      {"100.2.3", 100, 2, 3, 0x9923},  // major saturates at 99
      {"abc.9", 0, 9, 0, 0x0090},
      {"10.", 10, 0, 0, 0x1000},
      {" +10.8b2", 10, 8, 0, 0x1080},
      {"-1.-2.-3", -1, -2, -3, 0x0000},
      {"99999999999.1", INT32_MAX, 1, 0, 0x9910},
      {"-99999999999", INT32_MIN, 0, 0, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = splitProductVersion(c.text);
    // Must stop the test here, because the lines below dereference the result.
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->major, c.major);
    EXPECT_EQ(parts->minor, c.minor);
    EXPECT_EQ(parts->bugfix, c.bugfix);
    EXPECT_EQ(packSystemVersion(*parts), c.packed);
  }
  EXPECT_EQ(splitProductVersion(""), std::nullopt);
}

TEST(ProductVersion, GestaltOfASource) {
  struct Fixed : SystemVersionSource {
    std::optional<std::string> value;
    std::optional<std::string> productVersion() const override { return value; }
  } source;
  // Without a version there is no packed number either; 0 would look like a real result, as it is
  // for -1.-2.-3.
  EXPECT_EQ(gestaltSystemVersion(source), std::nullopt);
  source.value = "10.7";
  EXPECT_EQ(gestaltSystemVersion(source), 0x1070);
}

}  // namespace
}  // namespace platform
