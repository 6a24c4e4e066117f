// Writes the seed corpora of the fuzzers from the fixture family:
//   make_seeds OUTDIR  ->  OUTDIR/{diff_load,font_identify,font_build,appledouble,diff_inspect,manifest_parse}/<seed>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/Harness.h"
#include "manifest/Manifest.h"
#include "platform/AppleDouble.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"

namespace {

// The manifest of a pair, as make writes it.
std::vector<uint8_t> manifestOf(const std::vector<uint8_t>& oldFont, const std::vector<uint8_t>& newFont) {
  // The manifest is returned as the bytes of its text, because fixtures::writeFile is given byte
  // vectors for the other seeds too.
  manifest::Manifest m;
  // Each tuple holds addresses, so the loop body fills the two halves of m in place: first the old
  // font's tables and names, then the new font's.
  for (auto [font, side, names] : {std::tuple{&oldFont, &m.oldTables, &m.oldNames},
                                   std::tuple{&newFont, &m.newTables, &m.newNames}}) {
    for (const fixtures::SfntTable& t : fixtures::readDirectory(*font)) {
      // A tag is exactly four bytes with no terminator, hence the fixed-length copy. A table for
      // which tableSum gives no value gets no entry in the list.
      sfnt::Tag tag{};
      std::memcpy(tag.data(), t.tag.data(), 4);
      if (auto sum = manifest::tableSum(tag, fixtures::tableBytes(*font, t.tag))) side->push_back(*sum);
    }
    *names = manifest::nameContentSum(fixtures::tableBytes(*font, "name"));
  }
  const std::string text = manifest::writeManifest(m);
  return {text.begin(), text.end()};
}

}  // namespace

// Returns 2 on wrong usage, 1 when a fixture is missing or a write fails, and 0 otherwise. Seeds
// written before a failure stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds OUTDIR\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // Existing folders are accepted, so the same OUTDIR can be filled again.
  for (const char* dir : {"diff_load", "font_identify", "font_build", "appledouble", "diff_inspect", "manifest_parse"}) std::filesystem::create_directories(out / dir);
  for (const std::string& w : fixtures::weights()) {
    auto oldFont = fixtures::readFile(fixtures::oldFont(w));
    auto newFont = fixtures::readFile(fixtures::newFont(w));
    if (!oldFont || !newFont) {
      std::cerr << "make_seeds: fixture family missing in " << fixtures::familyDir() << "\n";
      return 1;
    }
    // One diff per direction: diff turns the old font into the new one, back does the reverse.
    // Each must be joined with the font it starts from.
    const auto diff = fixtures::diffBetween(*oldFont, *newFont, fixtures::fullName(w)).build();
    const auto back = fixtures::diffBetween(*newFont, *oldFont, fixtures::fullName(w)).build();
    // The chain stops at the first failed write. For font_build, joinBuildInput puts the font's
    // length in front, and buildFont's modulo leaves it intact: with a font of 1000 bytes and a
    // diff of 200, 1000 % 1201 is still 1000, so the split falls exactly between the two.
    bool ok = fixtures::writeFile(out / "diff_load" / (w + ".pa"), diff) &&
              fixtures::writeFile(out / "diff_load" / (w + "-back.pa"), back) &&
              fixtures::writeFile(out / "diff_inspect" / (w + ".pa"), diff) &&
              fixtures::writeFile(out / "font_identify" / (w + "-old.otf"), *oldFont) &&
              fixtures::writeFile(out / "font_identify" / (w + "-new.otf"), *newFont) &&
              fixtures::writeFile(out / "font_build" / (w + ".bin"), fuzz_harness::joinBuildInput(*oldFont, diff)) &&
              fixtures::writeFile(out / "font_build" / (w + "-back.bin"), fuzz_harness::joinBuildInput(*newFont, back)) &&
              fixtures::writeFile(out / "manifest_parse" / (w + ".pa.sums"), manifestOf(*oldFont, *newFont));
    if (!ok) {
      std::cerr << "make_seeds: cannot write below " << out << "\n";
      return 1;
    }
  }
  // AppleDouble records behind the eight bytes of the codes to write: the two we make.
  const std::vector<uint8_t> codes = {'s', 'f', 'n', 't', 'A', 'T', 'M', 'C'};
  for (auto [name, record] : {std::pair{"metadata", platform::appledouble::makeMetadataRecord(0x54455854, 0x74747874)},
                              std::pair{"companion", platform::appledouble::makeCompanionRecord(0, 0)}}) {
    // The order matters: appleDoubleRoundTrip takes the first eight bytes as the codes and
    // everything after them as the record.
    std::vector<uint8_t> input = codes;
    input.insert(input.end(), record.begin(), record.end());
    if (!fixtures::writeFile(out / "appledouble" / name, input)) {
      std::cerr << "make_seeds: cannot write below " << out << "\n";
      return 1;
    }
  }
  return 0;
}
