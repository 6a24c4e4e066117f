// `cmake --install` (run by the fixture test before this one into a scratch prefix) lays out
// the program and its Resources folder where the program's own resource lookup finds them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/LinuxFileSystem.h"

namespace {

const std::filesystem::path kPrefix = FR_INSTALL_CHECK_PREFIX;

TEST(ResourcesInstall, ProgramFindsTheFourDiffFilesOfItsInstalledResources) {
  const std::filesystem::path program = kPrefix / "bin" / "font-reviser";
  ASSERT_TRUE(std::filesystem::is_regular_file(program));
  const std::string resources = platform::LinuxFileSystem::defaultResourceDirectory(program.string());
  ASSERT_FALSE(resources.empty());
  EXPECT_EQ(std::filesystem::canonical(resources), std::filesystem::canonical(kPrefix / "share/font-reviser/Resources"));
  for (const char* weight : {"Reg", "Med", "DeB", "Bol"}) {
    const auto pa = std::filesystem::path(resources) / (std::string("VT-KoruminaTQzw5-") + weight + ".pa");
    EXPECT_TRUE(std::filesystem::is_regular_file(pa)) << pa;
    EXPECT_GT(std::filesystem::file_size(pa), 0u) << pa;
  }
}

}  // namespace
