#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "discovery/FontCheckCtrl.h"
#include "tests/discovery/DiscoveryFixtures.h"
#include "tests/support/RefusingFileSystem.h"
#include "tests/support/SplitOverlay.h"

namespace {

using discovery_test::newFontBytes;
using discovery_test::oldFontBytes;
using test_support::TempDir;

const std::string kReg = "VT-KoruminaTQzw5-Reg.otf";
const std::string kMed = "VT-KoruminaTQzw5-Med.otf";
const std::string kDeB = "VT-KoruminaTQzw5-DeB.otf";
const std::string kBol = "VT-KoruminaTQzw5-Bol.otf";

int32_t components(const std::string& path) {
  return static_cast<int32_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

// Shows the folder `source` a second time at `alias`, as a bind mount does: the same folders
// (device and inode) under a path that no symbolic link leads to.
class BindMountFileSystem : public test_support::DelegatingFileSystem {
 public:
  BindMountFileSystem(platform::FileSystem& inner, std::string source, std::string alias)
      : DelegatingFileSystem(inner), m_source(std::move(source)), m_alias(std::move(alias)) {}

  std::optional<std::vector<uint8_t>> readFile(const std::string& p) override { return inner().readFile(in(p)); }
  std::optional<std::vector<platform::DirEntry>> contentsOfDirectoryAtPath(const std::string& p) override {
    return inner().contentsOfDirectoryAtPath(in(p));
  }
  bool fileExistsAtPath(const std::string& p, bool* isDirectory) override {
    return inner().fileExistsAtPath(in(p), isDirectory);
  }
  std::optional<std::string> destinationOfSymbolicLinkAtPath(const std::string& p) override {
    return inner().destinationOfSymbolicLinkAtPath(in(p));
  }
  std::optional<platform::FileAttributes> attributesOfItemAtPath(const std::string& p) override {
    return inner().attributesOfItemAtPath(in(p));
  }
  std::optional<platform::FileHandle> openFolder(const std::string& p) override {
    auto folder = inner().openFolder(in(p));
    if (folder) folder->setPath(p);
    return folder;
  }
  std::optional<std::string> realPath(const std::string& p) override {
    auto real = inner().realPath(in(p));
    if (real && underAlias(p) && real->starts_with(m_source)) return m_alias + real->substr(m_source.size());
    return real;
  }

 private:
  bool underAlias(const std::string& p) const {
    return p.starts_with(m_alias) && (p.size() == m_alias.size() || p[m_alias.size()] == '/');
  }
  std::string in(const std::string& p) const { return underAlias(p) ? m_source + p.substr(m_alias.size()) : p; }

  std::string m_source;
  std::string m_alias;
};

class Scan : public ::testing::Test {
 protected:
  Scan() : m_fs(m_linux) {
    m_linux.setResourceDirectory(m_resources.path());
    discovery_test::writeSources(m_resources, fixtures::weights());
    m_fs.setSortedListings(true);
  }

  std::string vol(const std::string& relative = "") const {
    return relative.empty() ? m_tree.at("vol") : m_tree.at("vol/" + relative);
  }
  void put(const std::string& relative, const std::vector<uint8_t>& bytes) {
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(m_tree.writeFile("vol/" + relative, bytes));
  }
  void link(const std::string& target, const std::string& relative) {
    ASSERT_TRUE(m_tree.makeSymlink(target, "vol/" + relative));
  }

  std::unique_ptr<FontCheckCtrl> scan(platform::FileSystem& fs, SearchProgressFunc progress = nullptr,
                                      void* context = nullptr) {
    auto ctrl = std::make_unique<FontCheckCtrl>(fs);
    ctrl->checkUpdateFontFile();
    EXPECT_EQ(ctrl->getUpdateSrcFileCount(), 4u);
    ctrl->searchOpenTypeFont(progress, context);
    return ctrl;
  }
  std::unique_ptr<FontCheckCtrl> scanVolume() {
    m_fs.addVolume(vol());
    return scan(m_fs);
  }

  static std::vector<std::string> fullPaths(FontCheckCtrl& ctrl) {
    std::vector<std::string> paths;
    for (const FontInfo& t : ctrl.getUpdateFontArray()) paths.push_back(t.getString(FontInfo::kFullPath).value_or("?"));
    return paths;
  }
  static std::vector<std::string> realPaths(FontCheckCtrl& ctrl) {
    std::vector<std::string> paths;
    for (const FontInfo& t : ctrl.getUpdateFontArray()) paths.push_back(t.getString(FontInfo::kRealPath).value_or("?"));
    return paths;
  }
  static std::vector<std::string> cacheFiles(FontCheckCtrl& ctrl) {
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < ctrl.getDeleteCacheFileCount(); ++i) paths.push_back(ctrl.getDeleteCacheFile(static_cast<int32_t>(i)));
    return paths;
  }
  bool listed(const std::string& path) const {
    const auto& dirs = m_fs.listedDirectories();
    return std::find(dirs.begin(), dirs.end(), path) != dirs.end();
  }

  TempDir m_resources;
  TempDir m_tree;
  platform::LinuxFileSystem m_linux;
  test_support::FakeVolumesFileSystem m_fs;
};

TEST_F(Scan, TargetsAreCopiesOfASourceFontByNameVersionAndFullName) {
  put("Library/Fonts/" + kReg, oldFontBytes("Reg"));
  put("Library/Fonts/" + kMed, newFontBytes("Med"));    // already the other version
  put("Library/Fonts/" + kBol, oldFontBytes("DeB"));    // another full name
  put("Library/Fonts/" + kDeB + ".bak", oldFontBytes("DeB"));  // not exactly the file name
  put("Library/Fonts/vt-koruminatqzw5-reg.otf", oldFontBytes("Reg"));  // case matters
  put("Library/Fonts/VT-KoruminaTQzw5-DeB.ttf", oldFontBytes("DeB"));
  put("Users/me/Fonts/" + kReg, oldFontBytes("Reg"));  // a second copy: a second target
  put("Users/me/Fonts/" + kDeB, oldFontBytes("DeB"));
  put("Users/me/Fonts/" + kBol, std::vector<uint8_t>(11, 'x'));  // not even an sfnt

  auto ctrl = scanVolume();
  const std::vector<std::string> expected{vol("Library/Fonts/" + kReg), vol("Users/me/Fonts/" + kDeB),
                                          vol("Users/me/Fonts/" + kReg)};
  EXPECT_EQ(fullPaths(*ctrl), expected);
  EXPECT_EQ(realPaths(*ctrl), expected);
  for (const FontInfo& t : ctrl->getUpdateFontArray())
    EXPECT_EQ(t.getNumber(FontInfo::kVersion), fixtures::kOldFontRevision);
  EXPECT_EQ(ctrl->getDeleteCacheFileCount(), 0u);
}

TEST_F(Scan, StoredFullPathIsNfkcWhileTheRealPathReachesTheFileAsNamed) {
  // Full-width "Ｂｏｌ" in the file name, a half-width katakana folder.
  const std::string folder = "\xEF\xBE\x8C\xEF\xBD\xAB\xEF\xBE\x9D\xEF\xBE\x84";   // ﾌｫﾝﾄ
  const std::string nfkcFolder = "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xB3\xE3\x83\x88";  // フォント
  const std::string name = "VT-KoruminaTQzw5-\xEF\xBC\xA2\xEF\xBD\x8F\xEF\xBD\x8C.otf";
  put(folder + "/" + name, oldFontBytes("Bol"));
  auto ctrl = scanVolume();
  ASSERT_EQ(ctrl->getUpdateFontArray().size(), 1u);
  EXPECT_EQ(fullPaths(*ctrl)[0], vol(nfkcFolder + "/" + kBol));
  EXPECT_EQ(realPaths(*ctrl)[0], vol(folder + "/" + name));
  EXPECT_EQ(ctrl->getUpdateFontPath(fullPaths(*ctrl)[0], 0), &ctrl->updateSrcFontArray()[3]);
  // The folder it was found in, which the update revises it in and nowhere else.
  struct stat found {};
  ASSERT_EQ(::stat(vol(folder).c_str(), &found), 0);
  EXPECT_EQ(ctrl->getUpdateFontArray()[0].getString(FontInfo::kFolderId), FontInfo::folderId(found.st_dev, found.st_ino));
}

TEST_F(Scan, IllFormedNamesAndSpecialFilesAreNeverTargets) {
  put("a/VT-KoruminaTQzw5-Reg\xFF.otf", oldFontBytes("Reg"));
  // Reading a FIFO would block the scan for good.
  ASSERT_TRUE(m_tree.makeDirectory("vol/fifo"));
  ASSERT_EQ(::mkfifo(vol("fifo/" + kMed).c_str(), 0600), 0);
  link("../fifo/" + kMed, "a/" + kMed);
  put("ok/" + kDeB, oldFontBytes("DeB"));
  auto ctrl = scanVolume();
  EXPECT_EQ(fullPaths(*ctrl), std::vector<std::string>{vol("ok/" + kDeB)});
}

// A folder named in a legacy encoding (bytes of no UTF-8 character) holds a copy all the
// same: it is revised, its path kept as found where it has no normal form, brought to NFKC
// where it has.
TEST_F(Scan, AFontInAFolderNamedInNoUtf8IsATarget) {
  const std::string halfWidth = "\xEF\xBE\x8C\xEF\xBD\xAB\xEF\xBE\x9D\xEF\xBE\x84";  // ﾌｫﾝﾄ
  const std::string nfkc = "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xB3\xE3\x83\x88";        // フォント
  const std::string fullWidthBol = "VT-KoruminaTQzw5-\xEF\xBC\xA2\xEF\xBD\x8F\xEF\xBD\x8C.otf";
  const struct {
    std::string found;
    std::string stored;
  } cases[] = {
      {"caf\xE9/" + kReg, "caf\xE9/" + kReg},
      {"bad\xC0\xAF/" + kMed, "bad\xC0\xAF/" + kMed},
      {"\x80/\xEF\xBF\xBD\xFF/" + kDeB, "\x80/\xEF\xBF\xBD\xFF/" + kDeB},
      {halfWidth + "/x\xFF/" + fullWidthBol, nfkc + "/x\xFF/" + kBol},
  };
  for (const auto& c : cases) put(c.found, oldFontBytes(c.stored.substr(c.stored.size() - 7, 3)));
  auto ctrl = scanVolume();
  std::vector<std::string> stored, found;
  for (const auto& c : cases) {
    stored.push_back(vol(c.stored));
    found.push_back(vol(c.found));
  }
  std::vector<std::string> full = fullPaths(*ctrl), real = realPaths(*ctrl);
  std::sort(stored.begin(), stored.end());
  std::sort(found.begin(), found.end());
  std::sort(full.begin(), full.end());
  std::sort(real.begin(), real.end());
  EXPECT_EQ(full, stored);
  EXPECT_EQ(real, found);
  for (const std::string& path : full) EXPECT_NE(ctrl->getUpdateFontPath(path, fixtures::kOldFontRevision), nullptr) << path;
}

// A file named like a target but far too large for a font (here sparse) is never read in:
// holding it would exhaust memory or stall the scan.
TEST_F(Scan, FileTooLargeForAFontIsNoTargetAndIsNotRead) {
  put("big/" + kReg, oldFontBytes("Reg"));
  ASSERT_EQ(::truncate(vol("big/" + kReg).c_str(), off_t{1} << 40), 0);
  put("ok/" + kMed, oldFontBytes("Med"));
  auto ctrl = scanVolume();
  EXPECT_EQ(fullPaths(*ctrl), std::vector<std::string>{vol("ok/" + kMed)});
}

TEST_F(Scan, LinksToFilesAreExaminedLinksToFoldersAreNotEntered) {
  put("Fonts/" + kReg, oldFontBytes("Reg"));
  ASSERT_TRUE(m_tree.writeFile("outside/" + kMed, oldFontBytes("Med")));
  link("../Fonts", "FontsLink");                         // a folder of fonts
  link(m_tree.at("outside/" + kMed), "Links/" + kMed);  // a genuine copy elsewhere
  link("nowhere/" + kBol, "Links/" + kBol);             // dangling
  link("..", "Links/up");                               // a cycle, if links were followed
  auto ctrl = scanVolume();
  const std::vector<std::string> expected{vol("Fonts/" + kReg), vol("Links/" + kMed)};
  EXPECT_EQ(fullPaths(*ctrl), expected);
  EXPECT_EQ(realPaths(*ctrl), (std::vector<std::string>{vol("Fonts/" + kReg), m_tree.at("outside/" + kMed)}));
  EXPECT_FALSE(listed(vol("FontsLink")));
  EXPECT_FALSE(listed(vol("Links/up")));
}

// Some file systems (XFS without ftype, many FUSE ones) leave readdir's entry type unknown:
// the walk must then find out by itself, with the same outcome.
TEST_F(Scan, EntriesOfUnknownTypeAreJudgedLikeTheirKnownKind) {
  class UnknownTypes : public test_support::DelegatingFileSystem {
   public:
    using DelegatingFileSystem::DelegatingFileSystem;
    std::optional<std::vector<platform::DirEntry>> contentsOfDirectoryAtPath(const std::string& path) override {
      auto entries = inner().contentsOfDirectoryAtPath(path);
      if (entries)
        for (platform::DirEntry& entry : *entries) entry.type = platform::EntryType::Unknown;
      return entries;
    }
  };
  put("Fonts/" + kReg, oldFontBytes("Reg"));
  put("Other/" + kMed, oldFontBytes("Med"));
  link("../Other/" + kMed, "Links/" + kMed);  // a link to a file: examined like the file
  link("../Fonts", "Links/FontsLink");         // a link to a folder: not entered
  ASSERT_EQ(::mkfifo(vol("Links/" + kBol).c_str(), 0600), 0);
  UnknownTypes unknown(m_fs);
  test_support::FakeVolumesFileSystem fs(unknown);
  fs.setSortedListings(true);
  fs.addVolume(vol());
  auto ctrl = scan(fs);
  // The link comes first in the listing; the file it names is then the same target.
  EXPECT_EQ(fullPaths(*ctrl), (std::vector<std::string>{vol("Fonts/" + kReg), vol("Links/" + kMed)}));
  EXPECT_EQ(realPaths(*ctrl), (std::vector<std::string>{vol("Fonts/" + kReg), vol("Other/" + kMed)}));
  EXPECT_TRUE(std::find(fs.listedDirectories().begin(), fs.listedDirectories().end(), vol("Links/FontsLink")) ==
              fs.listedDirectories().end());
}

TEST_F(Scan, TheSameFileMetTwiceIsOneTargetHardLinksAndCopiesAreSeparate) {
  put("A/" + kReg, oldFontBytes("Reg"));
  ASSERT_TRUE(m_tree.makeHardLink("vol/A/" + kReg, "vol/B/" + kReg));
  put("C/" + kReg, oldFontBytes("Reg"));
  link("../A/" + kReg, "L/" + kReg);  // a link to a target met before
  link("../../A", "M/N");             // the folder through a link: not entered anyway

  // The volume a second time: through a bind mount and through a symbolic link to it.
  const std::string bind = m_tree.at("bind");
  ASSERT_TRUE(m_tree.makeSymlink(vol(), "alias"));
  BindMountFileSystem bound(m_linux, vol(), bind);
  test_support::FakeVolumesFileSystem fs(bound);
  fs.setSortedListings(true);
  fs.addVolume(vol());
  fs.addVolume(bind);
  fs.addVolume(m_tree.at("alias"));
  auto ctrl = scan(fs);
  const std::vector<std::string> expected{vol("A/" + kReg), vol("B/" + kReg), vol("C/" + kReg)};
  EXPECT_EQ(fullPaths(*ctrl), expected);
  EXPECT_TRUE(std::find(fs.listedDirectories().begin(), fs.listedDirectories().end(), bind + "/A") !=
              fs.listedDirectories().end());
}

TEST_F(Scan, ExcludedWordsOtherMountsAndUnreadableFoldersAreNotSearched) {
  for (const char* folder : {"TableOfContents", "Foo.framework", "Tool.app/x", "Backups.backupdb", "a/Contents",
                             "net", "locked", "home/u"})
    put(std::string(folder) + "/" + kReg, oldFontBytes("Reg"));
  put("fine/" + kMed, oldFontBytes("Med"));
  m_fs.addVolume(vol());
  m_fs.addVolume(vol("home"));     // a kept volume inside another: walked by itself
  m_fs.addMountPoint(vol("net"));  // a network mount: not walked at all
  m_fs.setUnreadable(vol("locked"));
  auto ctrl = scan(m_fs);
  EXPECT_EQ(fullPaths(*ctrl), (std::vector<std::string>{vol("fine/" + kMed), vol("home/u/" + kReg)}));
  for (const char* folder : {"TableOfContents", "Foo.framework", "Tool.app", "Backups.backupdb", "a/Contents", "net"})
    EXPECT_FALSE(listed(vol(folder))) << folder;
  EXPECT_TRUE(listed(vol("locked")));
  EXPECT_EQ(std::count(m_fs.listedDirectories().begin(), m_fs.listedDirectories().end(), vol("home")), 1);
}

TEST_F(Scan, OnlyVolumesThatCanBeNeitherRemovedNorUnmountedAreScanned) {
  for (const char* v : {"fixed", "usb", "media", "second"}) ASSERT_TRUE(m_tree.writeFile(std::string(v) + "/" + kReg, oldFontBytes("Reg")));
  m_fs.addVolume(m_tree.at("fixed"));
  m_fs.addVolume(m_tree.at("usb"), /*removable=*/true, false);
  m_fs.addVolume(m_tree.at("media"), false, /*unmountable=*/true);
  m_fs.addVolume(m_tree.at("second"));
  auto ctrl = scan(m_fs);
  EXPECT_EQ(ctrl->volumeArray(), (std::vector<std::string>{m_tree.at("fixed"), m_tree.at("second")}));
  EXPECT_EQ(fullPaths(*ctrl), (std::vector<std::string>{m_tree.at("fixed/" + kReg), m_tree.at("second/" + kReg)}));
}

TEST_F(Scan, VolumeWithoutInformationIsScannedOnlyWhenItIsTheRoot) {
  // Whether such a volume was attached by the user cannot be told; "/" never is.
  class NoInfo : public test_support::DelegatingFileSystem {
   public:
    NoInfo(platform::FileSystem& inner, std::string other) : DelegatingFileSystem(inner), m_other(std::move(other)) {}
    std::vector<std::string> mountedLocalVolumePaths() override { return {"/", m_other}; }
    std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string&) override { return std::nullopt; }

   private:
    std::string m_other;
  };
  NoInfo fs(m_linux, vol());
  FontCheckCtrl ctrl(fs);
  ctrl.checkVolume();
  EXPECT_EQ(ctrl.volumeArray(), std::vector<std::string>{"/"});
}

TEST_F(Scan, RootVolumeFlagKeepsOutEveryPathWithVolumes) {
  put("Volumes/Ext/" + kReg, oldFontBytes("Reg"));
  put("System/Volumes/Data/" + kMed, oldFontBytes("Med"));
  put("VolumesLike/" + kDeB, oldFontBytes("DeB"));  // contains "/Volumes" too
  FontCheckCtrl withFlag(m_fs);
  withFlag.checkUpdateFontFile();
  EXPECT_TRUE(withFlag.searchDirectorySub(vol(), true, nullptr, nullptr));
  EXPECT_TRUE(withFlag.getUpdateFontArray().empty());
  FontCheckCtrl withoutFlag(m_fs);
  withoutFlag.checkUpdateFontFile();
  EXPECT_TRUE(withoutFlag.searchDirectorySub(vol(), false, nullptr, nullptr));
  EXPECT_EQ(withoutFlag.getUpdateFontArray().size(), 3u);
}

TEST_F(Scan, SystemTreesOfTheRootAreNeverWalked) {
  // "/" as a listing of folders only; nothing real is walked.
  class FakeRoot : public test_support::DelegatingFileSystem {
   public:
    using DelegatingFileSystem::DelegatingFileSystem;
    std::vector<std::string> mountedLocalVolumePaths() override { return {"/"}; }
    std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string&) override { return platform::VolumeInfo{}; }
    std::vector<std::string> mountPointPaths() override { return {"/", "/home"}; }
    std::optional<std::vector<platform::DirEntry>> contentsOfFolder(const platform::FileHandle& folder) override {
      const std::string& path = folder.path();
      listed.push_back(path);
      std::vector<platform::DirEntry> entries;
      if (path == "/")
        for (const char* name : {"proc", "sys", "dev", "run", "home", "Volumes", "etc", "usr"})
          entries.push_back({name, platform::EntryType::Directory});
      return entries;
    }
    std::vector<std::string> listed;
  };
  FakeRoot fs(m_linux);
  auto ctrl = scan(fs);
  EXPECT_EQ(fs.listed, (std::vector<std::string>{"/", "/etc", "/usr"}));
}

TEST_F(Scan, DepthGateListsSevenComponentsOrNineBelowUsers) {
  const int32_t base = components(vol());
  if (base > 5) GTEST_SKIP() << "temporary folder too deep for the fixture: " << vol();
  // Folders down to 7 components, and one level more.
  std::string plain, users = "Users";
  for (int32_t n = base + 1; n <= 7; ++n) plain += (plain.empty() ? "" : "/") + std::string("d");
  for (int32_t n = base + 2; n <= 9; ++n) users += "/u";
  put(plain + "/" + kReg, oldFontBytes("Reg"));
  put(plain + "/e/" + kMed, oldFontBytes("Med"));
  put(users + "/" + kDeB, oldFontBytes("DeB"));
  put(users + "/v/" + kBol, oldFontBytes("Bol"));
  auto ctrl = scanVolume();
  EXPECT_EQ(fullPaths(*ctrl), (std::vector<std::string>{vol(users + "/" + kDeB), vol(plain + "/" + kReg)}));
  EXPECT_FALSE(listed(vol(plain + "/e")));
  EXPECT_FALSE(listed(vol(users + "/v")));
}

// The Linux home folders get the allowance of "Users": below home/ and root/ at the top of a
// volume (as /home/<user>/.local/share/fonts/<Foundry>/<Family>/ on the root volume), not below
// a folder that merely starts with those words or holds them further down.
TEST_F(Scan, DepthGateGivesTheHomeFoldersTheUsersAllowance) {
  const int32_t base = components(vol());
  if (base > 5) GTEST_SKIP() << "temporary folder too deep for the fixture: " << vol();
  struct Case {
    std::string top;
    bool allowance;
  };
  const Case cases[] = {{"home", true}, {"root", true}, {"homes", false}, {"srv/home", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    test_support::TempDir tree;
    const std::string volume = tree.at("vol");
    std::string deep = c.top;
    while (components(volume + "/" + deep) < 9) deep += "/f";
    ASSERT_TRUE(tree.writeFile("vol/" + deep + "/" + kReg, oldFontBytes("Reg")));
    test_support::FakeVolumesFileSystem fs(m_linux);
    fs.addVolume(volume);
    auto ctrl = scan(fs);
    EXPECT_EQ(fullPaths(*ctrl).size(), c.allowance ? 1u : 0u);
  }
}

TEST(DepthGate, HomeFoldersOfTheRootVolumeAreUserFolders) {
  EXPECT_TRUE(FontCheckCtrl::isUserFolder("/", "/home/ann/.local/share/fonts/Foundry/Family"));
  EXPECT_TRUE(FontCheckCtrl::isUserFolder("/", "/root/.local/share/fonts"));
  EXPECT_TRUE(FontCheckCtrl::isUserFolder("/", "/Users/ann/Library/Fonts"));
  EXPECT_TRUE(FontCheckCtrl::isUserFolder("/mnt/old", "/mnt/old/home/ann/fonts"));
  EXPECT_FALSE(FontCheckCtrl::isUserFolder("/", "/usr/share/fonts/opentype/home"));
  EXPECT_FALSE(FontCheckCtrl::isUserFolder("/mnt/old", "/home/ann"));
  EXPECT_FALSE(FontCheckCtrl::isUserFolder("/", "/rooted/x"));
}

TEST_F(Scan, PathLengthIsCountedInUtf16Units) {
  if (components(vol()) > 4) GTEST_SKIP() << "temporary folder too deep for the fixture: " << vol();
  // Three folders named in kana (three bytes, one unit each) that bring the path of the font
  // to exactly 250 units; a fourth folder one unit longer than the third.
  const std::string kana = "\xE3\x81\x82";  // あ
  const size_t units = 250 - (vol().size() + 3 + 1 + kReg.size());
  std::string folder[3];
  for (size_t i = 0; i < units; ++i) folder[i % 3] += kana;
  const std::string exact = folder[0] + "/" + folder[1] + "/" + folder[2];
  const std::string over = folder[0] + "/" + folder[1] + "/" + folder[2] + "x";
  put(exact + "/" + kReg, oldFontBytes("Reg"));
  put(over + "/" + kMed, oldFontBytes("Med"));
  ASSERT_GT(vol(exact + "/" + kReg).size(), 250u);
  auto ctrl = scanVolume();
  EXPECT_EQ(fullPaths(*ctrl), std::vector<std::string>{vol(exact + "/" + kReg)});
  EXPECT_TRUE(listed(vol(over)));
}

TEST_F(Scan, CacheFilesByIdBelowTheMarkedFolder) {
  // The marked folder and a sibling as volumes, so that a folder below the marked one lies
  // within the component limit.
  if (components(m_tree.path()) > 3) GTEST_SKIP() << "temporary folder too deep for the fixture";
  const std::string marked = "Users/VELTRANO/Fonts/download/add";
  const auto at = [&](const std::string& relative) { return m_tree.at(marked + "/" + relative); };
  const std::string name29 = std::string(24, 'c') + "61404";
  const std::string name30 = std::string(25, 'c') + "61404";
  std::string kana29;  // 29 units in 77 bytes
  for (int i = 0; i < 24; ++i) kana29 += "\xE3\x81\x82";
  kana29 += "61402";
  for (const std::string& name : {std::string("61402"), std::string("sub/x61401.dat"), name29, name30,
                                  std::string("61405"), std::string("\xEF\xBC\xA1-61403"), kana29})
    ASSERT_TRUE(m_tree.writeFile(marked + "/" + name, "x"));
  ASSERT_TRUE(m_tree.writeFile(marked + "/" + kReg, oldFontBytes("Reg")));  // a target, and no id
  ASSERT_TRUE(m_tree.writeFile("Users/VELTRANO/Fonts/download/other/61402", "x"));
  // Folders whose names only begin as the marked one's are the licensee's own.
  ASSERT_TRUE(m_tree.writeFile("Users/VELTRANO/Fonts/download/address-book/invoice-2061401.pdf", "x"));
  ASSERT_TRUE(m_tree.writeFile("Users/VELTRANO/Fonts/download/add-ons/order-861403.txt", "x"));
  m_fs.addVolume(m_tree.at(marked));
  m_fs.addVolume(m_tree.at("Users/VELTRANO/Fonts/download/other"));
  m_fs.addVolume(m_tree.at("Users/VELTRANO/Fonts/download/address-book"));
  m_fs.addVolume(m_tree.at("Users/VELTRANO/Fonts/download/add-ons"));
  auto ctrl = scan(m_fs);
  // Stored as found, not normalised (the full-width A stays).
  const std::vector<std::string> expected{at("61402"), at(name29), at("sub/x61401.dat"), at(kana29),
                                          at("\xEF\xBC\xA1-61403")};
  EXPECT_EQ(cacheFiles(*ctrl), expected);
  EXPECT_EQ(fullPaths(*ctrl), std::vector<std::string>{at(kReg)});
  EXPECT_EQ(ctrl->getDeleteCacheFile(-1), "");
  EXPECT_EQ(ctrl->getDeleteCacheFile(5), "");
}

// A cache file is deleted only as the scan met it: a regular file of this user, in the
// folder the scan listed. The folder swapped for a link to another folder with a file of the
// same name, the file replaced or made a link, or another user's file: each is left alone.
TEST_F(Scan, CacheFilesAreDeletedOnlyAsTheScanMetThem) {
  const std::string marked = "VELTRANO/Fonts/download/add";
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& file)> change;
    bool deleted;
  };
  std::string victim;  // of the case's tree
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&, const std::string&) {}, true},
      {"folder swapped for a link",
       [&](const std::string& folder, const std::string&) {
         ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
         ASSERT_EQ(::symlink(victim.c_str(), folder.c_str()), 0);
       },
       false},
      {"file replaced", [](const std::string&, const std::string& file) {
         // Kept under another name, so that the new file cannot have its inode.
         ASSERT_EQ(::rename(file.c_str(), (file + ".kept").c_str()), 0);
         ASSERT_TRUE(fixtures::writeFile(file, {'n', 'e', 'w'}));
       },
       false},
      {"file made a link", [&](const std::string&, const std::string& file) {
         ASSERT_EQ(::unlink(file.c_str()), 0);
         ASSERT_EQ(::symlink((victim + "/61401.otf").c_str(), file.c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    ASSERT_TRUE(tree.writeFile(marked + "/61401.otf", "cache"));
    ASSERT_TRUE(tree.writeFile("victim/61401.otf", "victim"));
    victim = tree.at("victim");
    const std::string folder = tree.at(marked), file = tree.at(marked + "/61401.otf");
    test_support::FakeVolumesFileSystem fs(m_linux);
    fs.addVolume(tree.path());
    auto ctrl = scan(fs);
    ASSERT_EQ(cacheFiles(*ctrl), std::vector<std::string>{file});
    c.change(folder, file);
    EXPECT_EQ(ctrl->deleteCacheFile(0), c.deleted);
    EXPECT_EQ(::faccessat(AT_FDCWD, file.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0, !c.deleted);
    EXPECT_EQ(fixtures::readFile(victim + "/61401.otf"), std::vector<uint8_t>({'v', 'i', 'c', 't', 'i', 'm'}));
    EXPECT_FALSE(ctrl->deleteCacheFile(1));
  }
}

// Root's run leaves a cache file of another user alone.
TEST_F(Scan, AnotherUsersCacheFileIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  TempDir tree;
  ASSERT_TRUE(tree.writeFile("VELTRANO/Fonts/download/add/61402.otf", "cache"));
  const std::string file = tree.at("VELTRANO/Fonts/download/add/61402.otf");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  test_support::FakeVolumesFileSystem fs(m_linux);
  fs.addVolume(tree.path());
  auto ctrl = scan(fs);
  ASSERT_EQ(ctrl->getDeleteCacheFileCount(), 1u);
  EXPECT_FALSE(ctrl->deleteCacheFile(0));
  EXPECT_EQ(::access(file.c_str(), F_OK), 0);
}

// A listed folder swapped for a link between its listing and its walk (as an attacker's
// inotify loop can) is not walked at the link's target: every folder below a volume is
// opened from its parent without following a link.
TEST_F(Scan, FolderSwappedForALinkAfterItsListingIsNotWalked) {
  class SwappingFileSystem : public test_support::DelegatingFileSystem {
   public:
    using DelegatingFileSystem::DelegatingFileSystem;
    std::optional<platform::FileHandle> openFolderAt(const platform::FileHandle& folder, const std::string& name) override {
      if (name == "sub" && swap) {
        swap();
        swap = nullptr;
      }
      return inner().openFolderAt(folder, name);
    }
    std::function<void()> swap;
  };
  put("sub/readme", std::vector<uint8_t>{'x'});
  put("../elsewhere/" + kReg, oldFontBytes("Reg"));
  SwappingFileSystem swapping(m_linux);
  swapping.swap = [&] {
    ASSERT_EQ(::rename(vol("sub").c_str(), vol("sub.away").c_str()), 0);
    ASSERT_EQ(::symlink(m_tree.at("elsewhere").c_str(), vol("sub").c_str()), 0);
  };
  test_support::FakeVolumesFileSystem fs(swapping);
  fs.addVolume(vol());
  auto ctrl = scan(fs);
  EXPECT_TRUE(fullPaths(*ctrl).empty());
  EXPECT_FALSE(swapping.swap);  // the swap happened
}

// A file system mounted on a folder after the mount table was read (a user's FUSE mount made
// while the scan runs) is not searched: a folder reached through another mount than its
// parent's is not entered, whatever the table said.
TEST_F(Scan, FolderOfAMountMadeDuringTheScanIsNotEntered) {
  class LateMount : public test_support::DelegatingFileSystem {
   public:
    using DelegatingFileSystem::DelegatingFileSystem;
    std::optional<platform::FileHandle> openFolderAt(const platform::FileHandle& folder, const std::string& name) override {
      auto opened = inner().openFolderAt(folder, name);
      if (!opened || name != "late") return opened;
      platform::FileAttributes other = opened->attributes();
      other.mountId = folder.attributes().mountId + 1;
      return platform::FileHandle(::fcntl(opened->fd(), F_DUPFD_CLOEXEC, 0), other, opened->path());
    }
  };
  put("late/" + kReg, oldFontBytes("Reg"));
  put("same/" + kMed, oldFontBytes("Med"));
  LateMount mounting(m_linux);
  test_support::FakeVolumesFileSystem fs(mounting);
  fs.addVolume(vol());
  auto ctrl = scan(fs);
  EXPECT_EQ(fullPaths(*ctrl), (std::vector<std::string>{vol("same/" + kMed)}));
}

// The folder a target was listed in is the one its update may revise it in: one put at its
// path once the listing was taken (renamed into place, a file system mounted over it) is not.
TEST_F(Scan, TheFolderRecordedIsTheOneTheTargetWasListedIn) {
  class SwapAfterListing : public test_support::DelegatingFileSystem {
   public:
    SwapAfterListing(platform::FileSystem& inner, std::function<void()> swap)
        : DelegatingFileSystem(inner), m_swap(std::move(swap)) {}
    std::optional<std::vector<platform::DirEntry>> contentsOfFolder(const platform::FileHandle& folder) override {
      auto entries = inner().contentsOfFolder(folder);
      if (folder.path().ends_with("/late") && m_swap) std::exchange(m_swap, nullptr)();
      return entries;
    }

   private:
    std::function<void()> m_swap;
  };
  put("late/" + kReg, oldFontBytes("Reg"));
  struct stat listed {};
  ASSERT_EQ(::stat(vol("late").c_str(), &listed), 0);
  SwapAfterListing swapping(m_linux, [&] {
    ASSERT_EQ(::rename(vol("late").c_str(), (vol() + "/listed").c_str()), 0);
    put("late/" + kReg, oldFontBytes("Reg"));
  });
  test_support::FakeVolumesFileSystem fs(swapping);
  fs.addVolume(vol());
  auto ctrl = scan(fs);
  ASSERT_EQ(fullPaths(*ctrl), (std::vector<std::string>{vol("late/" + kReg)}));
  EXPECT_EQ(ctrl->getUpdateFontArray()[0].getString(FontInfo::kFolderId), FontInfo::folderId(listed.st_dev, listed.st_ino));
}

// On an overlay whose layers lie on different file systems (a live system's image under a
// tmpfs, a container's layer on another disk) a folder's inode number is the overlay's own,
// given anew whenever the kernel reads the folder in again, as after memory pressure while
// the font list is shown. The folder the scan recorded of a target, a leftover and a cache
// file must still be the one at its path when the revision opens it.
TEST_F(Scan, FoldersOfAnOverlayAreStillTheScannedOnesWhenTheRevisionStarts) {
  if (components(m_tree.path()) > 3) GTEST_SKIP() << "temporary folder too deep for the fixture";
  const std::string merged = m_tree.at("Users/VELTRANO/Fonts/download/add");
  ASSERT_TRUE(m_tree.makeDirectory("Users/VELTRANO/Fonts/download/add"));
  const std::string leftover = "." + kReg + ".fontreviser-new";
  test_support::SplitOverlay overlay(m_tree, merged, [&] {
    ASSERT_TRUE(m_tree.writeFile("lower/sub/" + kReg, oldFontBytes("Reg")));
    ASSERT_TRUE(m_tree.writeFile("lower/sub/" + leftover, std::string("x")));
    ASSERT_TRUE(m_tree.writeFile("lower/sub/61401.dat", std::string("cache")));
  });
  if (!overlay.skipReason().empty()) GTEST_SKIP() << overlay.skipReason();
  m_fs.addVolume(merged);
  auto ctrl = scan(m_fs);
  ASSERT_EQ(fullPaths(*ctrl), std::vector<std::string>{merged + "/sub/" + kReg});
  ASSERT_EQ(cacheFiles(*ctrl), std::vector<std::string>{merged + "/sub/61401.dat"});

  if (!test_support::SplitOverlay::dropCaches()) GTEST_SKIP() << "cannot drop the kernel's caches here";
  struct stat now {};
  ASSERT_EQ(::stat((merged + "/sub").c_str(), &now), 0);
  EXPECT_EQ(ctrl->getUpdateFontArray()[0].getString(FontInfo::kFolderId), FontInfo::folderId(now.st_dev, now.st_ino));
  ctrl->removeLeftovers();
  EXPECT_NE(::access((merged + "/sub/" + leftover).c_str(), F_OK), 0);
  EXPECT_TRUE(ctrl->deleteCacheFile(0));
}

// The folders it holds take no more than a quarter of the descriptors: under a low limit
// (ulimit -n) copies in many folders still leave the revision the descriptors it needs.
TEST_F(Scan, HeldFoldersLeaveTheRevisionItsDescriptorsUnderALowLimit) {
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) put("f" + std::to_string(i) + "/" + kReg, oldFontBytes("Reg"));
  m_fs.addVolume(vol());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit low{48, 48};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    FontCheckCtrl ctrl(m_fs);
    ctrl.checkUpdateFontFile();
    ctrl.searchOpenTypeFont(nullptr, nullptr);
    if (ctrl.getUpdateFontArray().size() != kFolders) ::_exit(3);
    std::vector<int> spare;
    for (int i = 0; i < 16; ++i) spare.push_back(::open("/", O_PATH | O_CLOEXEC));
    ::_exit(std::find(spare.begin(), spare.end(), -1) == spare.end() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: copies missed, 4: no descriptors left";
}

// A copy that cannot be read, or a folder that cannot be opened, for want of memory (the
// file service answers ENOMEM) may hide a copy: the scan ends as memory running out in it
// ends it, rather than going on without it (the run would report success with a copy left
// old). Here the only other font is revised already, and refused as no target.
TEST_F(Scan, ACopyOrAFolderThatCannotBeReadForWantOfMemoryEndsTheScan) {
  class NoMemoryFor : public test_support::DelegatingFileSystem {
   public:
    NoMemoryFor(platform::FileSystem& inner, std::string part) : DelegatingFileSystem(inner), m_part(std::move(part)) {}
    std::optional<std::vector<uint8_t>> readAt(const platform::FileHandle& file, uint64_t offset,
                                               size_t length) override {
      if (file.path().find(m_part) == std::string::npos) return inner().readAt(file, offset, length);
      m_noMemory = true;
      return std::nullopt;
    }
    std::optional<platform::FileHandle> openFolderAt(const platform::FileHandle& folder,
                                                     const std::string& name) override {
      if (name != m_part) return inner().openFolderAt(folder, name);
      m_noMemory = true;
      return std::nullopt;
    }
    int lastError() const override { return m_noMemory ? ENOMEM : DelegatingFileSystem::lastError(); }

   private:
    std::string m_part;
    bool m_noMemory = false;
  };
  put("Library/Fonts/" + kReg, oldFontBytes("Reg"));
  put("Library/Fonts/" + kMed, newFontBytes("Med"));
  put("Shared/" + kBol, oldFontBytes("Bol"));
  for (const std::string& part : {kReg, std::string("Shared")}) {
    SCOPED_TRACE("memory runs out at " + part);
    NoMemoryFor failing(m_linux, part);
    test_support::FakeVolumesFileSystem fs(failing);
    fs.addVolume(vol());
    auto ctrl = std::make_unique<FontCheckCtrl>(fs);
    ctrl->checkUpdateFontFile();
    ASSERT_EQ(ctrl->getUpdateSrcFileCount(), 4u);
    EXPECT_THROW(ctrl->searchOpenTypeFont(nullptr, nullptr), std::bad_alloc);
  }
}

// Descriptors running out (this process's limit, EMFILE, or the system's, ENFILE) while a
// folder, a copy or a diff is opened leaves a copy or a weight unseen: the scan is then
// incomplete, which fails the run, rather than a smaller result passing for the whole.
TEST_F(Scan, AFolderACopyOrADiffNotOpenedForWantOfDescriptorsLeavesTheScanIncomplete) {
  put("Library/Fonts/" + kReg, oldFontBytes("Reg"));
  put("Shared/" + kBol, oldFontBytes("Bol"));
  {
    auto whole = scanVolume();
    EXPECT_EQ(fullPaths(*whole).size(), 2u);
    EXPECT_FALSE(whole->searchIncomplete());
  }
  for (const int error : {EMFILE, ENFILE}) {
    for (const std::string& part : {kReg, std::string("Shared"), std::string("VT-KoruminaTQzw5-Med.pa")}) {
      SCOPED_TRACE(part + " not opened: " + std::strerror(error));
      test_support::RefusingFileSystem failing(m_linux, part, error);
      test_support::FakeVolumesFileSystem fs(failing);
      fs.addVolume(vol());
      auto ctrl = std::make_unique<FontCheckCtrl>(fs);
      ctrl->checkUpdateFontFile();
      ctrl->searchOpenTypeFont(nullptr, nullptr);
      EXPECT_TRUE(ctrl->searchIncomplete());
    }
  }
}

// What a killed update left beside a font (even one already revised, which is no target
// any more) is removed when the revision starts: this user's hidden siblings named as the
// update names its own, that no run holds open. Nothing else named alike is touched.
TEST_F(Scan, LeftoversOfKilledRunsGoWhenTheRevisionStarts) {
  put("Library/Fonts/" + kReg, newFontBytes("Reg"));  // revised already: no target
  const std::string leftover = "." + kReg + ".fontreviser-new";
  const std::string second = "." + kReg + ".fontreviser-old-2";
  const std::string held = "." + kReg + ".fontreviser-old";
  const std::string otherFamily = ".Other.otf.fontreviser-new";
  for (const std::string& name : {leftover, second, held, otherFamily})
    put("Library/Fonts/" + name, std::vector<uint8_t>{'x'});
  link(vol("Library/Fonts/" + kReg), "Library/Fonts/." + kReg + ".fontreviser-new-3");
  // Beside a font that is not whole (a revision that did not verify, the run killed before
  // the old font was put back) the sibling may be the old font's only copy: it stays.
  std::vector<uint8_t> broken = newFontBytes("Med");
  broken[broken.size() / 2] ^= 1;
  put("Library/Fonts/" + kMed, broken);
  const std::string onlyCopy = "." + kMed + ".fontreviser-new";
  put("Library/Fonts/" + onlyCopy, oldFontBytes("Med"));
  const int holder = ::open(vol("Library/Fonts/" + held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);  // as a run that works on it

  auto ctrl = scanVolume();
  EXPECT_TRUE(fullPaths(*ctrl).empty());
  EXPECT_EQ(::access(vol("Library/Fonts/" + leftover).c_str(), F_OK), 0) << "the scan alone removes nothing";
  ctrl->removeLeftovers();
  EXPECT_NE(::access(vol("Library/Fonts/" + leftover).c_str(), F_OK), 0);
  EXPECT_NE(::access(vol("Library/Fonts/" + second).c_str(), F_OK), 0);
  EXPECT_EQ(::access(vol("Library/Fonts/" + held).c_str(), F_OK), 0);
  EXPECT_EQ(::access(vol("Library/Fonts/" + otherFamily).c_str(), F_OK), 0);
  EXPECT_EQ(fixtures::readFile(vol("Library/Fonts/" + onlyCopy)), oldFontBytes("Med"));
  EXPECT_EQ(::faccessat(AT_FDCWD, vol("Library/Fonts/." + kReg + ".fontreviser-new-3").c_str(), F_OK,
                        AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(fixtures::readFile(vol("Library/Fonts/" + kReg)), newFontBytes("Reg"));
  ::close(holder);
}

// However many siblings lie beside one font (each a name another user may make at no cost),
// the font is read once to tell whether it is whole: read again for each, one font of 2 GiB
// and a few thousand empty names would hold the run for hours.
TEST_F(Scan, LeftoversBesideOneFontReadThatFontOnce) {
  class CountingReads : public test_support::DelegatingFileSystem {
   public:
    using DelegatingFileSystem::DelegatingFileSystem;
    std::optional<std::vector<uint8_t>> readWhole(const platform::FileHandle& file) override {
      if (!file.path().ends_with(".pa")) ++reads;  // the inventory's diffs are no fonts
      return inner().readWhole(file);
    }
    int reads = 0;
  };
  put("Library/Fonts/" + kReg, newFontBytes("Reg"));
  std::vector<uint8_t> broken = newFontBytes("Med");
  broken[broken.size() / 2] ^= 1;
  put("Library/Fonts/" + kMed, broken);
  for (const std::string& font : {kReg, kMed})
    for (int i = 2; i <= 6; ++i) put("Library/Fonts/." + font + ".fontreviser-new-" + std::to_string(i), {'x'});
  CountingReads counting(m_linux);
  test_support::FakeVolumesFileSystem fs(counting);
  fs.addVolume(vol());
  auto ctrl = scan(fs);
  ctrl->removeLeftovers();
  EXPECT_EQ(counting.reads, 2) << "one read a font";
  for (int i = 2; i <= 6; ++i) {
    EXPECT_NE(::access(vol("Library/Fonts/." + kReg + ".fontreviser-new-" + std::to_string(i)).c_str(), F_OK), 0);
    EXPECT_EQ(::access(vol("Library/Fonts/." + kMed + ".fontreviser-new-" + std::to_string(i)).c_str(), F_OK), 0);
  }
}

}  // namespace
