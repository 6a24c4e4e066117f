// Writes the seed corpora of the fuzzers from the fixture family:
//   make_seeds OUTDIR  ->  OUTDIR/{diff_load,font_identify,font_build}/<seed>
#include <filesystem>
#include <iostream>
#include <string>

#include "fuzz/Harness.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds OUTDIR\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  for (const char* dir : {"diff_load", "font_identify", "font_build"}) std::filesystem::create_directories(out / dir);
  for (const std::string& w : fixtures::weights()) {
    auto oldFont = fixtures::readFile(fixtures::oldFont(w));
    auto newFont = fixtures::readFile(fixtures::newFont(w));
    if (!oldFont || !newFont) {
      std::cerr << "make_seeds: fixture family missing in " << fixtures::familyDir() << "\n";
      return 1;
    }
    const auto diff = fixtures::diffBetween(*oldFont, *newFont, fixtures::fullName(w)).build();
    const auto back = fixtures::diffBetween(*newFont, *oldFont, fixtures::fullName(w)).build();
    bool ok = fixtures::writeFile(out / "diff_load" / (w + ".pa"), diff) &&
              fixtures::writeFile(out / "diff_load" / (w + "-back.pa"), back) &&
              fixtures::writeFile(out / "font_identify" / (w + "-old.otf"), *oldFont) &&
              fixtures::writeFile(out / "font_identify" / (w + "-new.otf"), *newFont) &&
              fixtures::writeFile(out / "font_build" / (w + ".bin"), fuzz_harness::joinBuildInput(*oldFont, diff)) &&
              fixtures::writeFile(out / "font_build" / (w + "-back.bin"), fuzz_harness::joinBuildInput(*newFont, back));
    if (!ok) {
      std::cerr << "make_seeds: cannot write below " << out << "\n";
      return 1;
    }
  }
  return 0;
}
