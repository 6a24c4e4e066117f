// The one path helper and the one "%@" formatter.
#include <gtest/gtest.h>

#include "platform/Path.h"
#include "platform/TextFormat.h"

namespace {

TEST(Path, ComponentsOfOneDefinedBehaviour) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
  };
  // Trailing slashes go before the split, so "a/b//" gives "b" and "a". The root is its own last
  // component and its own parent; a path without a slash has the parent ".".
  const Case cases[] = {
      {"/a/b.otf", "b.otf", "/a"}, {"/a/", "a", "/"},  {"/", "/", "/"},     {"x.pa", "x.pa", "."},
      {"a/b//", "b", "a"},         {"/a", "a", "/"},   {"", "", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.last, platform::lastPathComponent(c.path)) << c.path;
    EXPECT_EQ(c.parent, platform::deletingLastPathComponent(c.path)) << c.path;
  }
  EXPECT_EQ("VT-KoruminaTQzw5-Reg", platform::deletingPathExtension("VT-KoruminaTQzw5-Reg.pa"));
  // Only the last extension goes, and a leading dot starts a name, not an extension.
  EXPECT_EQ("a.b", platform::deletingPathExtension("a.b.c"));
  EXPECT_EQ(".hidden", platform::deletingPathExtension(".hidden"));
  EXPECT_EQ("plain", platform::deletingPathExtension("plain"));
}

TEST(TextFormat, FirstPlaceholderTakesTheString) {
  EXPECT_EQ("a.otfの改訂をしています。", platform::formatWithString("%@の改訂をしています。", "a.otf"));
  // One placeholder is filled and later ones stay; with none, the string is ignored.
  EXPECT_EQ("x %@", platform::formatWithString("%@ %@", "x"));
  EXPECT_EQ("タグデータを読み込みました。", platform::formatWithString("タグデータを読み込みました。", "x"));
  EXPECT_EQ("", platform::formatWithString("%@", ""));
}

}  // namespace
