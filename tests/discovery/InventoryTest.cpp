/*
 * Checks how the controller turns the diff files of a resource folder into source records. A test
 * writes generated diffs into a temporary folder, points the file system at it, lets the
 * controller take its inventory and then reads the records and their count. The files have to be
 * there before the inventory is taken, since later ones are not noticed until the next. A
 * controller built directly needs an explicit call for this, while the shared instance has already
 * done it when it is handed out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "discovery/FontCheckCtrl.h"
#include "tests/discovery/DiscoveryFixtures.h"

namespace {

using discovery_test::diffHeader;
using discovery_test::resourceName;
using test_support::TempDir;

// Counts resource lookups, to tell whether the inventory was taken again.
class CountingFileSystem : public test_support::DelegatingFileSystem {
 public:
  using DelegatingFileSystem::DelegatingFileSystem;
  std::optional<std::string> pathForResource(const std::string& base, const std::string& type) override {
    ++lookups;
    return DelegatingFileSystem::pathForResource(base, type);
  }
  int lookups = 0;
};

class Inventory : public ::testing::Test {
 protected:
  Inventory() { m_linux.setResourceDirectory(m_resources.path()); }

  // A record without a file name shows up as "?", so the comparison fails with a readable
  // difference instead of reading an empty optional.
  std::vector<std::string> sourceFiles(FontCheckCtrl& ctrl) {
    std::vector<std::string> names;
    for (const FontInfo& s : ctrl.updateSrcFontArray()) names.push_back(s.getString(FontInfo::kFontFile).value_or("?"));
    return names;
  }

  TempDir m_resources;
  platform::LinuxFileSystem m_linux;
};

TEST_F(Inventory, ExactlyThePresentDiffsWithTheMagicBecomeSourcesInTableOrder) {
  struct Case {
    const char* label;
    std::vector<std::string> valid;     // weights with a good diff
    std::vector<std::string> noMagic;  // weights whose file lacks the magic
    std::vector<std::string> expected;
  };
  // The "some" case writes Bol before Med yet expects Med first: the order of the records comes
  // from the controller's own table, not from the order in which files were created.
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"some", {"Bol", "Med"}, {}, {"VT-KoruminaTQzw5-Med.otf", "VT-KoruminaTQzw5-Bol.otf"}},
      {"all four",
       {"Reg", "Med", "DeB", "Bol"},
       {},
       {"VT-KoruminaTQzw5-Reg.otf", "VT-KoruminaTQzw5-Med.otf", "VT-KoruminaTQzw5-DeB.otf",
        "VT-KoruminaTQzw5-Bol.otf"}},
      {"one without the magic", {"Reg", "DeB"}, {"Med"}, {"VT-KoruminaTQzw5-Reg.otf", "VT-KoruminaTQzw5-DeB.otf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder for each case. In the fixture's shared one, the diffs of earlier cases would
    // still be found and counted.
    TempDir resources;
    platform::LinuxFileSystem fs;
    fs.setResourceDirectory(resources.path());
    discovery_test::writeSources(resources, c.valid);
    for (const std::string& w : c.noMagic)
      resources.writeFile(resourceName(w), diffHeader(fixtures::fullName(w), 1, "VTTQ"));
    FontCheckCtrl ctrl(fs);
    ctrl.checkUpdateFontFile();
    EXPECT_EQ(sourceFiles(ctrl), c.expected);
    EXPECT_EQ(ctrl.getUpdateSrcFileCount(), c.expected.size());
  }
}

// A manifest beside a diff: a good one or none leaves the diff a source; a malformed or
// unreadable one (a folder in its place) makes it none.
TEST_F(Inventory, ADiffWhoseManifestIsMalformedIsNoSource) {
  discovery_test::writeSources(m_resources, {"Reg", "Med", "DeB", "Bol"});
  const std::string good = "font-diff-sums 2\nold 0\nnew 0\nend\n";
  m_resources.writeFile(resourceName("Reg") + ".sums", std::vector<uint8_t>(good.begin(), good.end()));
  // Leaving off the last byte removes the newline after "end", which is enough to make the
  // manifest malformed. DeB gets no manifest at all and stays a source.
  m_resources.writeFile(resourceName("Med") + ".sums", std::vector<uint8_t>(good.begin(), good.end() - 1));
  // A folder under the manifest's name exists but cannot be read as a file, so it must not be
  // taken for a missing manifest, which would be accepted.
  ASSERT_EQ(0, ::mkdir((m_resources.path() + "/" + resourceName("Bol") + ".sums").c_str(), 0700));
  FontCheckCtrl ctrl(m_linux);
  ctrl.checkUpdateFontFile();
  EXPECT_EQ(sourceFiles(ctrl), (std::vector<std::string>{"VT-KoruminaTQzw5-Reg.otf", "VT-KoruminaTQzw5-DeB.otf"}));
}

TEST_F(Inventory, SourceRecordCarriesPathFileNameFontNameAndVersion) {
  // The full path names the .pa diff, while the font file is the .otf name derived from it. The
  // bytes of the version all differ, so a wrong byte order would show.
  m_resources.writeFile(resourceName("DeB"), diffHeader("VT-KoruminaTQzw5-DeB", 0x0001199A));
  FontCheckCtrl ctrl(m_linux);
  ctrl.checkUpdateFontFile();
  ASSERT_EQ(ctrl.getUpdateSrcFileCount(), 1u);
  const FontInfo& s = ctrl.updateSrcFontArray()[0];
  EXPECT_EQ(s.getString(FontInfo::kFullPath), m_resources.at(resourceName("DeB")));
  EXPECT_EQ(s.getString(FontInfo::kFontFile), "VT-KoruminaTQzw5-DeB.otf");
  EXPECT_EQ(s.getString(FontInfo::kFontName), "VT-KoruminaTQzw5-DeB");
  EXPECT_EQ(s.getNumber(FontInfo::kVersion), 0x0001199Au);
}

TEST_F(Inventory, FontNameFieldUpToItsFirstNulOrAllThirtyTwoBytes) {
  const std::string full32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  m_resources.writeFile(resourceName("Reg"), diffHeader(full32, 7));
  std::vector<uint8_t> withNul = diffHeader("Short", 7);
  // The name starts at byte 4, after the magic. "Short" fills bytes 4 to 8 and its NUL is byte 9,
  // so the X at 11 still lies inside the field but behind the end of the name.
  withNul[4 + 7] = 'X';  // after the terminating NUL: not part of the name
  m_resources.writeFile(resourceName("Med"), withNul);
  FontCheckCtrl ctrl(m_linux);
  ctrl.checkUpdateFontFile();
  ASSERT_EQ(ctrl.getUpdateSrcFileCount(), 2u);
  EXPECT_EQ(ctrl.updateSrcFontArray()[0].getString(FontInfo::kFontName), full32);
  EXPECT_EQ(ctrl.updateSrcFontArray()[1].getString(FontInfo::kFontName), "Short");
}

TEST_F(Inventory, NameThatIsNotUtf8LeavesASourceWithoutNameAndVersion) {
  // 0xE9 opens a multi-byte UTF-8 sequence that is never completed. The name is therefore unusable
  // and the version is dropped with it, but path and file name come from the lookup and remain.
  m_resources.writeFile(resourceName("Reg"), diffHeader("Caf\xE9", 7));
  FontCheckCtrl ctrl(m_linux);
  ctrl.checkUpdateFontFile();
  ASSERT_EQ(ctrl.getUpdateSrcFileCount(), 1u);
  const FontInfo& s = ctrl.updateSrcFontArray()[0];
  EXPECT_TRUE(s.has(FontInfo::kFullPath));
  EXPECT_EQ(s.getString(FontInfo::kFontFile), "VT-KoruminaTQzw5-Reg.otf");
  EXPECT_FALSE(s.has(FontInfo::kFontName));
  EXPECT_FALSE(s.has(FontInfo::kVersion));
}

TEST_F(Inventory, ResourcePathWithoutTheFamilyPrefixIsSkipped) {
  // A lookup service that answers some other file for every name.
  class Elsewhere : public test_support::DelegatingFileSystem {
   public:
    Elsewhere(platform::FileSystem& inner, std::string path) : DelegatingFileSystem(inner), m_path(std::move(path)) {}
    std::optional<std::string> pathForResource(const std::string&, const std::string&) override { return m_path; }

   private:
    std::string m_path;
  };
  // The content is a good diff header, so the refusal can only come from the file's name.
  m_resources.writeFile("other.pa", diffHeader("VT-KoruminaTQzw5-Reg", 7));
  Elsewhere fs(m_linux, m_resources.at("other.pa"));
  FontCheckCtrl ctrl(fs);
  ctrl.checkUpdateFontFile();
  EXPECT_EQ(ctrl.getUpdateSrcFileCount(), 0u);
}

TEST_F(Inventory, SharedInstanceTakesTheInventoryOncePerInstance) {
  discovery_test::writeSources(m_resources, {"Reg", "Bol"});
  CountingFileSystem fs(m_linux);
  // Set before the first request, because the instance is created on that request and works on
  // this file system.
  FontCheckCtrl::setSharedFileSystem(&fs);
  FontCheckCtrl* first = FontCheckCtrl::getFontCheckCtrl();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getUpdateSrcFileCount(), 2u);
  EXPECT_EQ(&first->fileSystem(), &fs);
  // One lookup for each of the four weights, found or not. The count staying at 4 after the second
  // request shows that the existing instance was returned without a new inventory.
  EXPECT_EQ(fs.lookups, 4);
  EXPECT_EQ(FontCheckCtrl::getFontCheckCtrl(), first);
  EXPECT_EQ(fs.lookups, 4);

  // Written while the first instance still exists. The third source appears only after the
  // release, when a new instance looks again and brings the lookups to 8.
  discovery_test::writeSources(m_resources, {"Med"});
  FontCheckCtrl::releaseFontCheckCtrl();
  FontCheckCtrl* second = FontCheckCtrl::getFontCheckCtrl();
  EXPECT_EQ(fs.lookups, 8);
  EXPECT_EQ(second->getUpdateSrcFileCount(), 3u);
  // The instance refers to fs, a local of this test, so it has to go before fs does. Clearing the
  // pointer afterwards keeps later tests from reaching a destroyed object.
  FontCheckCtrl::releaseFontCheckCtrl();
  FontCheckCtrl::setSharedFileSystem(nullptr);
}

TEST_F(Inventory, SourceLookupByLastPathComponentOnly) {
  discovery_test::writeSources(m_resources, {"Reg", "Med"});
  FontCheckCtrl ctrl(m_linux);
  ctrl.checkUpdateFontFile();
  // Index 1 is Med in table order. The lookups are compared by address, so they must return the
  // controller's own record and not a copy.
  const FontInfo* med = &ctrl.updateSrcFontArray()[1];
  EXPECT_EQ(ctrl.getUpdateFontPath("/Library/Fonts/VT-KoruminaTQzw5-Med.otf", 0), med);
  // The second argument takes three different values in these calls without changing the match.
  EXPECT_EQ(ctrl.getUpdateFontPath("/home/u/.fonts/x/VT-KoruminaTQzw5-Med.otf", 0xFFFFFFFF), med);
  EXPECT_EQ(ctrl.getUpdateFontPath("VT-KoruminaTQzw5-Med.otf", 1), med);
  EXPECT_EQ(ctrl.getUpdateFontPath("/Library/Fonts/vt-koruminatqzw5-med.otf", 0), nullptr);
  EXPECT_EQ(ctrl.getUpdateFontPath("/Library/Fonts/VT-KoruminaTQzw5-Bol.otf", 0), nullptr);
  // Here the font's name is a folder in the middle of the path, and the last component is x, so
  // nothing matches.
  EXPECT_EQ(ctrl.getUpdateFontPath("/Library/VT-KoruminaTQzw5-Med.otf/x", 0), nullptr);
  EXPECT_EQ(ctrl.IsUpdateFont("VT-KoruminaTQzw5-Reg.otf", "/anywhere"), &ctrl.updateSrcFontArray()[0]);
  EXPECT_EQ(ctrl.IsUpdateFont("VT-KoruminaTQzw5-Reg.otf.bak", "/anywhere"), nullptr);
}

}  // namespace
