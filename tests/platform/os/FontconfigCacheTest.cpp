// The font cache refresh against fontconfig itself, on a configuration of the test's own
// (FONTCONFIG_FILE): one font folder and one cache folder in a scratch folder.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/os/FontconfigCache.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/UsersFontconfig.h"

namespace platform {
namespace {

class FontconfigCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    const char* previous = std::getenv("FONTCONFIG_FILE");
    if (previous != nullptr) m_previous = previous;
    ASSERT_TRUE(m_dir.makeDirectory("fonts/veltrano"));
    ASSERT_TRUE(m_dir.makeDirectory("cache"));
    ASSERT_TRUE(m_dir.makeDirectory("elsewhere"));
    ASSERT_TRUE(m_dir.writeFile("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + m_dir.at("fonts") +
                                                  "</dir>\n  <cachedir>" + m_dir.at("cache") + "</cachedir>\n</fontconfig>\n"));
    ::setenv("FONTCONFIG_FILE", m_dir.at("fonts.conf").c_str(), 1);
  }
  void TearDown() override {
    if (m_previous) {
      ::setenv("FONTCONFIG_FILE", m_previous->c_str(), 1);
    } else {
      ::unsetenv("FONTCONFIG_FILE");
    }
  }

  // The fontRevision that fontconfig's cache of `folder` holds for its one font, if any.
  std::optional<int> cachedRevision(const std::string& folder) {
    FcConfig* config = FcInitLoadConfig();
    std::optional<int> revision;
    if (FcCache* cache = FcDirCacheLoad(reinterpret_cast<const FcChar8*>(folder.c_str()), config, nullptr)) {
      FcFontSet* set = FcCacheCopySet(cache);
      int value = 0;
      if (set != nullptr && set->nfont == 1 && FcPatternGetInteger(set->fonts[0], FC_FONTVERSION, 0, &value) == FcResultMatch) {
        revision = value;
      }
      if (set != nullptr) FcFontSetDestroy(set);
      FcDirCacheUnload(cache);
    }
    FcConfigDestroy(config);
    return revision;
  }

  test_support::TempDir m_dir;
  std::optional<std::string> m_previous;
};

// A font replaced within the same second, the folder's time put back as it was: fontconfig
// would keep its stale entry; the refresh rescans and the cache holds the revised font.
TEST_F(FontconfigCacheTest, RescansTheChangedFolderThatFontconfigCovers) {
  const std::string folder = m_dir.at("fonts/veltrano");
  const std::string font = folder + "/" + fixtures::fontFileName("Reg");
  ASSERT_TRUE(fixtures::writeFile(font, *fixtures::readFile(fixtures::oldFont())));
  FontconfigCache cache;
  ASSERT_EQ(cache.refreshFolders({folder}), 1u);
  ASSERT_EQ(cachedRevision(folder), static_cast<int>(fixtures::kOldFontRevision));

  struct stat before {};
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  ASSERT_TRUE(fixtures::writeFile(font, *fixtures::readFile(fixtures::newFont())));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, font.c_str(), times, 0), 0);

  // Given twice, with a trailing slash, and beside a folder fontconfig does not cover.
  EXPECT_EQ(cache.refreshFolders({folder + "/", folder, m_dir.at("elsewhere"), m_dir.at("fonts-other")}), 1u);
  EXPECT_EQ(cachedRevision(folder), static_cast<int>(fixtures::kNewFontRevision));
}

TEST_F(FontconfigCacheTest, WritesNoCacheForAFolderOutsideTheConfiguredOnes) {
  const std::string folder = m_dir.at("elsewhere");
  ASSERT_TRUE(fixtures::writeFile(folder + "/" + fixtures::fontFileName("Reg"), *fixtures::readFile(fixtures::oldFont())));
  FontconfigCache cache;
  EXPECT_EQ(cache.refreshFolders({folder, m_dir.at("fonts/missing")}), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.at("cache")));
}

// Root run with a user's HOME kept (sudo -E): that user's fonts.conf names a cache folder, a
// link of theirs to a folder of root's. The refresh writes the system's cache folder only.
TEST(FontconfigCacheAsRoot, TakesNoCacheFolderFromTheUsersConfiguration) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  test_support::UsersFontconfig users;
  ASSERT_TRUE(users.ok()) << "the user's files were not made";
  FontconfigCache cache;
  EXPECT_EQ(cache.refreshFolders({users.fonts()}), 1u);
  EXPECT_FALSE(users.rootWroteThroughTheUsersLink());
  EXPECT_TRUE(users.systemCacheWritten());
}

}  // namespace
}  // namespace platform
