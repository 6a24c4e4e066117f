// The system font folders (fonts.conf's entries that are not a user's) and the helper's
// answer lines.
#include <gtest/gtest.h>

#include "sysfonts/HelperProtocol.h"
#include "sysfonts/SystemFontFolders.h"

namespace {

using sysfonts::fontsConfFolders;

// The parser must give folders in file order, with white space trimmed, `&amp;` decoded and a
// repeated folder kept once. A prefix of xdg or cwd rules an entry out even where its text is an
// absolute path, while "default" does not; folders under /home and /root are left out.
TEST(SystemFontFolders, FontsConfGivesItsAbsoluteFoldersOutsideTheHomeFolders) {
  const char* conf = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <!-- <dir>/commented/out</dir> -->
  <dir>/usr/share/fonts</dir>
  <dir> /usr/X11R6/lib/X11/fonts </dir>
  <dir prefix="default">/opt/fonts&amp;more</dir>
  <dir prefix="xdg">fonts</dir>
  <dir prefix="cwd">/looks/absolute</dir>
  <dir>~/.fonts</dir>
  <dir>/home/alice/fonts</dir>
  <dir>/root/fonts</dir>
  <dir>relative/fonts</dir>
  <dir/>
  <directory>/not/a/dir</directory>
  <dir>/usr/share/fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
</fontconfig>)";
  EXPECT_EQ(fontsConfFolders(conf),
            (std::vector<std::string>{"/usr/share/fonts", "/usr/X11R6/lib/X11/fonts", "/opt/fonts&more"}));
  // An element without its closing tag gives nothing, rather than a path that runs to the end of
  // the text.
  EXPECT_TRUE(fontsConfFolders("<fontconfig><dir>/unterminated").empty());
}

TEST(SystemFontFolders, TheBuiltInFoldersComeFirst) {
  const std::vector<std::string> folders = sysfonts::systemFontFolders();
  // An ASSERT, because the two index reads below need both elements.
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders[0], "/usr/share/fonts");
  EXPECT_EQ(folders[1], "/usr/local/share/fonts");
  for (const std::string& folder : folders) EXPECT_FALSE(sysfonts::isBelowHomeFolder(folder)) << folder;
}

TEST(SystemFontFolders, BelowMeansStrictlyInsideAFolder) {
  // One folder is given with a trailing slash and one without; both must match files inside them.
  const std::vector<std::string> folders = {"/usr/share/fonts", "/srv/fonts/"};
  EXPECT_TRUE(sysfonts::isBelowAnyFolder("/usr/share/fonts/opentype/a.otf", folders));
  EXPECT_TRUE(sysfonts::isBelowAnyFolder("/srv/fonts/a.otf", folders));
  EXPECT_FALSE(sysfonts::isBelowAnyFolder("/usr/share/fonts", folders));
  // "/usr/share/fonts" is a prefix of this path as text only, so the match has to end at a slash.
  EXPECT_FALSE(sysfonts::isBelowAnyFolder("/usr/share/fontsX/a.otf", folders));
  EXPECT_FALSE(sysfonts::isBelowAnyFolder("/home/a/.fonts/a.otf", folders));
  // The root as a folder matches nothing, though each absolute path lies below it.
  EXPECT_FALSE(sysfonts::isBelowAnyFolder("/a.otf", {"/"}));
}

TEST(HelperProtocol, AnswerLinesRoundTripAndAnythingElseIsNoAnswer) {
  EXPECT_EQ(sysfonts::answerLine(UPDATE_SUCCESS, ""), "0 UPDATE_SUCCESS\n");
  // A newline in the detail becomes a space, so that an answer stays one line.
  EXPECT_EQ(sysfonts::answerLine(UPDATE_ERR_ACCESS, "/a\nb: refused"), "10 UPDATE_ERR_ACCESS: /a b: refused\n");
  // The length 4 is given because the string would otherwise end at the NUL.
  EXPECT_EQ(sysfonts::answerLine(UPDATE_ERR_ACCESS, std::string("/a\0b", 4)), "10 UPDATE_ERR_ACCESS: /a b\n");
  for (UpdateResult r : {UPDATE_SUCCESS, UPDATE_ERR_READ_FONT, UPDATE_ABORTED, UPDATE_ERR_READ_DIFF,
                         UPDATE_ERR_WRITE_FONT, UPDATE_ERR_ACCESS, UPDATE_ERR_COPY_FONT, UPDATE_ERR_DELETE_TEMP}) {
    std::string line = sysfonts::answerLine(r, "why");
    // parseAnswer is given the line without its newline.
    line.pop_back();
    EXPECT_EQ(sysfonts::parseAnswer(line), r) << line;
  }
  // 4294967296 is 2^32: cut to 32 bits it would be 0, which is UPDATE_SUCCESS, so an overflowing
  // number must be refused and not wrapped.
  for (const char* bad : {"", "UPDATE_SUCCESS", "1 ONE", "99", "-0x", "0x0", "12abc", " 0", "4294967296"})
    EXPECT_EQ(sysfonts::parseAnswer(bad), std::nullopt) << bad;
  // The number alone decides; the name after it may be absent.
  EXPECT_EQ(sysfonts::parseAnswer("0"), UPDATE_SUCCESS);
}

}  // namespace
