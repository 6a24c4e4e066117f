// Judges we did not write: the revised font of every weight is read back by fontTools with
// every checksum checked and compared table by table with the new version, passes
// ots-sanitize, and loads in FreeType with every glyph.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>

#include "tests/opentype/EngineTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace engine_test;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RevisedFont : public ::testing::TestWithParam<std::string> {};

TEST_P(RevisedFont, PassesFontToolsOtsAndFreeType) {
  const std::string weight = GetParam();
  const auto oldBytes = oldFont(weight);
  const auto newBytes = newFont(weight);
  BuildRun build(oldBytes, diffFor(oldBytes, newBytes, weight));
  ASSERT_EQ(UPDATE_SUCCESS, build.run());

  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string revised = dir.at(fixtures::fontFileName(weight));
  ASSERT_TRUE(fixtures::writeFile(revised, build.output()));

  EXPECT_EQ(0, run(fixtures::python() + " " + quoted(FR_JUDGE_SCRIPT) + " " + quoted(revised) + " " +
                   quoted(fixtures::newFont(weight)) + " " + quoted(fixtures::kOldSerial)));
  EXPECT_EQ(0, run(std::string(FR_OTS_SANITIZE) + " " + quoted(revised) + " " + quoted(dir.at("ots.otf")) +
                   " >/dev/null"));

  FT_Library library = nullptr;
  ASSERT_EQ(0, FT_Init_FreeType(&library));
  FT_Face face = nullptr;
  const auto& bytes = build.output();
  ASSERT_EQ(0, FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face));
  EXPECT_STREQ("VT-KoruminaTQzw5", face->family_name);
  EXPECT_EQ(8, face->num_glyphs);
  ASSERT_EQ(0, FT_Set_Char_Size(face, 0, 16 * 64, 300, 300));
  for (FT_Long g = 0; g < face->num_glyphs; ++g)
    EXPECT_EQ(0, FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_HINTING)) << g;
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

INSTANTIATE_TEST_SUITE_P(Weights, RevisedFont, ::testing::ValuesIn(fixtures::weights()));

// The judge itself refuses a font that is not the new version.
TEST(Judge, RefusesTheOldFont) {
  EXPECT_NE(0, run(fixtures::python() + " " + quoted(FR_JUDGE_SCRIPT) + " " + quoted(fixtures::oldFont()) + " " +
                   quoted(fixtures::newFont()) + " " + quoted(fixtures::kOldSerial) + " 2>/dev/null"));
}

}  // namespace
