// Writes the seed corpora of the fuzzers from the fixture family:
//   make_seeds OUTDIR  ->  OUTDIR/{diff_load,font_identify,font_build,appledouble,diff_inspect,manifest_parse,
//                                  helper_request,mount_info,proc_walk,fonts_conf}/<seed>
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
  // Both sides go into one Manifest before any text is written, since writeManifest takes the pair
  // as a whole.
  manifest::Manifest m;
  // Each tuple holds pointers, so copying it into the bindings still lets the loop body fill m in
  // place, first the old side and then the new one.
  for (auto [font, side, names] : {std::tuple{&oldFont, &m.oldTables, &m.oldNames},
                                   std::tuple{&newFont, &m.newTables, &m.newNames}}) {
    // Sums are appended in the order readDirectory gives, and that order becomes the order of the
    // lines in the manifest.
    for (const fixtures::SfntTable& t : fixtures::readDirectory(*font)) {
      sfnt::Tag tag{};
      // Exactly four bytes are copied, so a tag padded with a blank, such as "CFF ", keeps its
      // blank.
      std::memcpy(tag.data(), t.tag.data(), 4);
      if (auto sum = manifest::tableSum(tag, fixtures::tableBytes(*font, t.tag))) side->push_back(*sum);
    }
    *names = manifest::nameContentSum(fixtures::tableBytes(*font, "name"));
  }
  // writeManifest gives an empty string for a manifest the parser would refuse, for example one
  // with a tag twice on a side; this function then returns no bytes.
  const std::string text = manifest::writeManifest(m);
  return {text.begin(), text.end()};
}

}  // namespace

// Exit status is 2 for wrong usage, 1 for a missing fixture or a failed write, and 0 once every
// seed is written. Seeds written before a failure stay in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds OUTDIR\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // The folders must exist before the writes below. Existing ones are accepted, so a second run
  // into the same OUTDIR works; a folder that cannot be created throws instead of returning 1. A
  // new corpus needs its name in this list.
  for (const char* dir : {"diff_load", "font_identify", "font_build", "appledouble", "diff_inspect", "manifest_parse",
                          "helper_request", "mount_info", "proc_walk", "fonts_conf"}) std::filesystem::create_directories(out / dir);
  for (const std::string& w : fixtures::weights()) {
    auto oldFont = fixtures::readFile(fixtures::oldFont(w));
    auto newFont = fixtures::readFile(fixtures::newFont(w));
    // Both fonts are dereferenced from here on, so the check has to come before the diffs are
    // built.
    if (!oldFont || !newFont) {
      std::cerr << "make_seeds: fixture family missing in " << fixtures::familyDir() << "\n";
      return 1;
    }
    // One diff per direction: diff leads from the old font to the new one, back the other way. In
    // font_build each is joined to the font it starts from, diff to oldFont and back to newFont.
    const auto diff = fixtures::diffBetween(*oldFont, *newFont, fixtures::fullName(w)).build();
    const auto back = fixtures::diffBetween(*newFont, *oldFont, fixtures::fullName(w)).build();
    // The && chain stops at the first failed write, so the later seeds of this weight are not
    // attempted.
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
  // The braced list needs both pairs to have the same type, so both record makers must return the
  // same one.
  for (auto [name, record] : {std::pair{"metadata", platform::appledouble::makeMetadataRecord(0x54455854, 0x74747874)},
                              std::pair{"companion", platform::appledouble::makeCompanionRecord(0, 0)}}) {
    // A fresh copy of the codes for each record puts them at bytes 0 to 7 and the record from byte
    // 8 on, which is where appleDoubleRoundTrip splits its input.
    std::vector<uint8_t> input = codes;
    input.insert(input.end(), record.begin(), record.end());
    if (!fixtures::writeFile(out / "appledouble" / name, input)) {
      std::cerr << "make_seeds: cannot write below " << out << "\n";
      return 1;
    }
  }
  // The system side's texts, as the kernel, fontconfig and the wizard write them ('@' in a
  // request is the helper target's sandbox folder).
  const std::pair<const char*, std::string> texts[] = {
      {"helper_request/sandbox",
       "@/sys/a.otf\n@/sys/sub/b.otf\n@/sys/sub/deep/c.otf\n@/sys/link/b.otf\n@/sys/alias.otf\n@/sys/out/g.otf\n"
       "@/sys/fifo\n@/sys/mine.otf\n@/sys/theirs.otf\n@/sys/group/d.otf\n@/sys/everyone/e.otf\n@/sys/users/f.otf\n"
       "@/outside/g.otf\n@/sys/sub/../a.otf\n@/sys//a.otf\nrelative.otf\n"},
      {"mount_info/table",
       std::string(1, '\0') +
           "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
           "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
           "26 25 8:17 / /media/user/My\\040Disk rw,nosuid,nodev,relatime shared:40 - exfat /dev/sdb1 rw\n"
           "33 28 0:41 / /home/user/remote rw,nosuid,nodev,relatime shared:42 - fuse.sshfs user@host: "
           "rw,user_id=1001,group_id=1001\n"
           "35 28 259:3 /user/data /data ro,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"},
      {"mount_info/one-mount",
       std::string("\x01/\x01/media/x y\x01rw,relatime\x01shared:1 master:2\x01fuse.sshfs\x01user@host:\x01"
                   "rw,user_id=1000,group_id=1000")},
      {"proc_walk/font-book",
       std::string("Name:\tFont Book\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n") +
           '\0' + "/opt/Font Book.app/Contents/MacOS/Font Book"},
      {"fonts_conf/fonts.conf",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
       "  <dir>/usr/share/fonts</dir>\n  <dir>/usr/local/share/fonts</dir>\n"
       "  <dir prefix=\"xdg\">fonts</dir>\n  <!-- <dir>/opt/commented</dir> -->\n  <dir>~/.fonts</dir>\n"
       "  <dir prefix=\"default\">/opt/fonts&amp;more</dir>\n  <dir/>\n</fontconfig>\n"},
  };
  // Each name begins with its corpus folder, so it must match one created above.
  for (const auto& [name, text] : texts) {
    // Copying by iterators keeps zero bytes inside a text and adds none at the end. The mount
    // table needs its leading zero, an even first byte that selects table mode, and the process
    // seed needs the zero between status and link target. A further zero at its end would make
    // that fuzzer return early, because it skips link targets containing one.
    if (!fixtures::writeFile(out / name, std::vector<uint8_t>(text.begin(), text.end()))) {
      std::cerr << "make_seeds: cannot write below " << out << "\n";
      return 1;
    }
  }
  return 0;
}
