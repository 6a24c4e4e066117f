/*
 * Checks which folders a scan reports to its progress callback, how many it counts and how a stop
 * answer ends it. Tests build folders in a temporary tree, name some of them as volumes and run
 * the scan, then compare the recorded reports with the count and with the file system's log of
 * listed folders. A folder is reported on entry if the counter stands at a multiple of one
 * hundred, and counted only once its walk is over. That is why a chain of first subfolders is
 * reported all the way down while the counter is still 0.
 */
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "discovery/FontCheckCtrl.h"
#include "tests/discovery/DiscoveryFixtures.h"

namespace {

using test_support::TempDir;

// Records every report; answers "stop" at the report with index stopAt.
struct Recorder {
  std::vector<std::string> reports;
  // The first report has index 0, so -1 never matches and the scan runs to its end.
  int stopAt = -1;

  // Static, so that it can be passed as a plain function; the recorder itself travels through the
  // context pointer.
  static bool record(const std::string& text, void* context) {
    auto* self = static_cast<Recorder*>(context);
    self->reports.push_back(text);
    // The report is stored before the comparison, so the one that stops the scan is recorded too.
    // With stopAt = 1 the answer is true once two reports are held.
    return static_cast<int>(self->reports.size()) - 1 == self->stopAt;
  }
};

class Progress : public ::testing::Test {
 protected:
  Progress() : m_fs(m_linux) {
    m_linux.setResourceDirectory(m_resources.path());
    discovery_test::writeSources(m_resources, fixtures::weights());
    // A directory is otherwise listed in no fixed order, and which folder comes first decides what
    // is reported.
    m_fs.setSortedListings(true);
  }

  std::string at(const std::string& relative) const { return m_tree.at(relative); }
  void dirs(std::initializer_list<const char*> relatives) {
    // ASSERT_TRUE returns from the function it stands in, so this helper must return void, and a
    // failure ends the helper but not the calling test.
    for (const char* r : relatives) ASSERT_TRUE(m_tree.makeDirectory(r));
  }
  // Runs the whole scan over the given volumes.
  std::unique_ptr<FontCheckCtrl> scan(const std::vector<std::string>& volumes, Recorder& recorder) {
    for (const std::string& v : volumes) m_fs.addVolume(at(v));
    auto ctrl = std::make_unique<FontCheckCtrl>(m_fs);
    // Taken before the search, which compares the fonts it meets with these sources.
    ctrl->checkUpdateFontFile();
    ctrl->searchOpenTypeFont(&Recorder::record, &recorder);
    return ctrl;
  }
  std::vector<std::string> paths(std::initializer_list<const char*> relatives) const {
    std::vector<std::string> out;
    for (const char* r : relatives) out.push_back(at(r));
    return out;
  }

  TempDir m_resources;
  TempDir m_tree;
  // Declared above m_fs, which wraps it, so that it is built first and destroyed last.
  platform::LinuxFileSystem m_linux;
  test_support::FakeVolumesFileSystem m_fs;
};

TEST_F(Progress, ReportsWhenTheCounterIsAMultipleOfOneHundred) {
  char name[16];
  for (int i = 0; i < 250; ++i) {
    // Padded to three digits, so that sorting by name gives the numeric order and d100 is the
    // hundred-and-first folder.
    std::snprintf(name, sizeof name, "v/d%03d", i);
    ASSERT_TRUE(m_tree.makeDirectory(name));
  }
  ASSERT_TRUE(m_tree.writeFile("v/file", "x"));  // files are never reported
  Recorder recorder;
  auto ctrl = scan({"v"}, recorder);
  EXPECT_EQ(recorder.reports, paths({"v/d000", "v/d100", "v/d200"}));
  // 250 folders leave 50, because the counter starts again at each full hundred.
  EXPECT_EQ(ctrl->folderCount(), 50);
}

TEST_F(Progress, AfterAReportTheFirstSubdirectoryOfEachFolderEnteredIsReported) {
  dirs({"v/a/b/c", "v/a/b/d", "v/a/x", "v/z"});
  Recorder recorder;
  auto ctrl = scan({"v"}, recorder);
  // c returns (1), d is not reported (1 -> 2), b (3), x not reported (4), a (5), z not reported.
  EXPECT_EQ(recorder.reports, paths({"v/a", "v/a/b", "v/a/b/c"}));
  // The folders a, b, c, d, x and z; the volume's root is not counted.
  EXPECT_EQ(ctrl->folderCount(), 6);
}

TEST_F(Progress, FirstSubdirectoryOfEveryVolumeIsReportedAndRootsNeverAre) {
  dirs({"v1/a", "v1/b", "v2/c", "v2/d"});
  Recorder recorder;
  scan({"v1", "v2"}, recorder);
  // v1 leaves the counter at 2, so the report of v2/c shows that it starts from 0 for each volume.
  EXPECT_EQ(recorder.reports, paths({"v1/a", "v2/c"}));
}

TEST_F(Progress, PassedOverFoldersAreNeitherReportedNorCounted) {
  dirs({"v/A.app", "v/Contents", "v/link-target", "v/z"});
  ASSERT_TRUE(m_tree.makeSymlink("link-target", "v/b-link"));
  Recorder recorder;
  auto ctrl = scan({"v"}, recorder);
  // b-link and the two excluded folders are passed over; link-target is reported, z is not.
  EXPECT_EQ(recorder.reports, paths({"v/link-target"}));
  EXPECT_EQ(ctrl->folderCount(), 2);
}

TEST_F(Progress, UnreadableAndDepthGatedFoldersCountAsWalked) {
  dirs({"v/a", "v/b"});
  m_fs.setUnreadable(at("v/a"));
  Recorder recorder;
  auto ctrl = scan({"v"}, recorder);
  EXPECT_EQ(recorder.reports, paths({"v/a"}));
  EXPECT_EQ(ctrl->folderCount(), 2);

  // On a volume whose folders lie at the component limit, the first one is reported and
  // counted but not listed.
  std::string deep = "w";
  const auto components = [](const std::string& p) { return std::count(p.begin(), p.end(), '/') + 1; };
  while (components(at(deep)) < FontCheckCtrl::kComponentLimit) deep += "/d";
  // The loop added nothing, so the path was already at the limit or beyond it and the case cannot
  // be set up exactly.
  if (deep == "w") GTEST_SKIP() << "temporary folder too deep";
  // The inner f would be reported and counted if e were listed.
  ASSERT_TRUE(m_tree.makeDirectory(deep + "/e/f"));
  Recorder deepRecorder;
  test_support::FakeVolumesFileSystem fs(m_linux);
  fs.addVolume(at(deep));
  FontCheckCtrl ctrl2(fs);
  ctrl2.searchOpenTypeFont(&Recorder::record, &deepRecorder);
  EXPECT_EQ(deepRecorder.reports, std::vector<std::string>{at(deep + "/e")});
  EXPECT_EQ(ctrl2.folderCount(), 1);
  EXPECT_EQ(fs.listedDirectories(), std::vector<std::string>{at(deep)});
}

TEST_F(Progress, StopAtTheFirstReportKeepsOnlyWhatTheRootListedBefore) {
  const std::string reg = "VT-KoruminaTQzw5-Reg.otf";
  ASSERT_TRUE(m_tree.writeFile("v/" + reg, discovery_test::oldFontBytes("Reg")));
  ASSERT_TRUE(m_tree.writeFile("v/sub/VT-KoruminaTQzw5-Med.otf", discovery_test::oldFontBytes("Med")));
  ASSERT_TRUE(m_tree.writeFile("v/zz/VT-KoruminaTQzw5-Bol.otf", discovery_test::oldFontBytes("Bol")));
  ASSERT_TRUE(m_tree.writeFile("v2/VT-KoruminaTQzw5-DeB.otf", discovery_test::oldFontBytes("DeB")));
  Recorder recorder;
  recorder.stopAt = 0;
  auto ctrl = scan({"v", "v2"}, recorder);
  EXPECT_EQ(recorder.reports, paths({"v/sub"}));
  ASSERT_EQ(ctrl->getUpdateFontArray().size(), 1u);
  EXPECT_EQ(ctrl->getUpdateFontArray()[0].getString(FontInfo::kFullPath), at("v/" + reg));
  EXPECT_EQ(m_fs.listedDirectories(), paths({"v"}));  // neither sub, zz nor the second volume
  // The scan was stopped on entering sub, before that folder could be counted.
  EXPECT_EQ(ctrl->folderCount(), 0);
}

TEST_F(Progress, StopDeepDownUnwindsEveryWalkWithoutCountingTheInterruptedFolder) {
  dirs({"v/a/b/c", "v/a/y", "v/z", "v2/q"});
  Recorder recorder;
  recorder.stopAt = 1;  // at v/a/b
  FontCheckCtrl direct(m_fs);
  // False is passed up from a to the root, so z is never reached. b was reported but not listed,
  // and a was listed but not finished, so neither is counted.
  EXPECT_FALSE(direct.searchDirectorySub(at("v"), false, &Recorder::record, &recorder));
  EXPECT_EQ(recorder.reports, paths({"v/a", "v/a/b"}));
  EXPECT_EQ(m_fs.listedDirectories(), paths({"v", "v/a"}));
  EXPECT_EQ(direct.folderCount(), 0);
}

}  // namespace
