// The wizard's toolkit started by root with a user's HOME kept (sudo -E): building its font
// list writes no cache file where that user's fonts.conf says.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFontDatabase>
#include <cstdlib>

#include "app/DisplayStart.h"
#include "tests/support/UsersFontconfig.h"

namespace {

TEST(ToolkitFontsAsRoot, WriteNoCacheWhereTheUsersConfigurationSays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  test_support::UsersFontconfig users;
  ASSERT_TRUE(users.ok()) << "the user's files were not made";
  // In a child: one application object per process, and no thread of the toolkit's here.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "font-reviser";
    char* argv[] = {name, nullptr};
    auto application = app::startApplication(argc, argv);
    ::_exit(QFontDatabase::families().isEmpty() ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no font list";
  EXPECT_FALSE(users.rootWroteThroughTheUsersLink());
}

}  // namespace
