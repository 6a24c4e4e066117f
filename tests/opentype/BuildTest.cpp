// Building the revised font: the progress reports, stop answers, failures, and a table of
// one-field corruptions of a good diff and a good installed font.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "opentype/CommonTool.h"
#include "opentype/RevisionBuild.h"
#include "tests/opentype/EngineTestSupport.h"

namespace {

using namespace engine_test;
using fixtures::ProgressReport;

// The first text line is the same in all the reports of one font, so it is built once from the
// installed path.
const std::string kFirst = std::string(kInstalledPath) + "の改訂をしています。";

// The first number is the overall percentage, the second the step within the font. They are equal
// here because a run of a single font is expected; with several fonts they part.
const std::vector<ProgressReport>& fullReports() {
  static const std::vector<ProgressReport> reports = {
      {10, 10, kFirst, "VT-KoruminaTQzw5-Reg.otfのファイルをオープンしています。"},
      {20, 20, kFirst, "VT-KoruminaTQzw5-Reg.otfのファイルを読み込んでいます。"},
      {30, 30, kFirst, "タグデータを読み込みました。"},
      {40, 40, kFirst, "VT-KoruminaTQzw5-Reg.paのファイルをオープンしています。"},
      {55, 55, kFirst, "VT-KoruminaTQzw5-Reg.paのファイルを読み込んでいます。"},
      {65, 65, kFirst, "VT-KoruminaTQzw5-Reg.otfのファイルにシリアルナンバーを書き込んでいます。"},
      {75, 75, kFirst, "VT-KoruminaTQzw5-Reg.otfのファイルのチェックサムを再計算しています。"},
      {90, 90, kFirst, "VT-KoruminaTQzw5-Reg.paのファイルを書き込んでいます。"},
  };
  return reports;
}
// The reports a run has made when it ends at the given step, that step's own report included.
std::vector<ProgressReport> reportsUpTo(int32_t step) {
  std::vector<ProgressReport> out;
  for (const ProgressReport& r : fullReports())
    if (r.current <= step) out.push_back(r);
  return out;
}
// The preprocessor splits macro arguments at commas inside braces but not inside parentheses.
// Passing the list through a call lets it stand within EXPECT_EQ.
std::vector<int32_t> steps(std::initializer_list<int32_t> s) { return s; }

TEST(Build, RevisesTheOldFontWithTheReportsInOrder) {
  const auto oldBytes = oldFont();
  const auto newBytes = newFont();
  BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
  ASSERT_EQ(UPDATE_SUCCESS, run.run());
  EXPECT_EQ(fullReports(), run.progress.reports);
  const auto& out = run.output();
  ASSERT_EQ(newBytes.size(), out.size());
  // OpenType sets head's checkSumAdjustment so that the 32-bit words of a whole font add up to
  // 0xB1B0AFBA. Reaching it shows that the adjustment was computed after the last change to the
  // bytes.
  EXPECT_EQ(0xB1B0AFBAu, wordSum(out));
  EXPECT_EQ(CommonTool::sumWholeWords(out), run.manager.verifyCheckSum());
  // The offset table is the installed font's.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12, oldBytes.begin()));
  // The file on disk is verified against that sum.
  EXPECT_TRUE(run.manager.compareFontData(kOutputPath, run.manager.verifyCheckSum()));
  // A sum that is off by one and a file that is not there both answer false.
  EXPECT_FALSE(run.manager.compareFontData(kOutputPath, run.manager.verifyCheckSum() + 1));
  EXPECT_FALSE(run.manager.compareFontData("/missing", run.manager.verifyCheckSum()));
}

// The tool and the fuzzers call the pure build; the update runs the designed steps around
// its stages. Both make the same bytes, serials carried alike.
TEST(Build, PureBuildAndDesignedStepsMakeTheSameFont) {
  for (const std::string& w : fixtures::weights()) {
    const auto oldBytes = oldFont(w);
    const auto diffBytes = diffFor(oldBytes, newFont(w), w);
    // Both ways get the same two inputs, so a difference in the image, the sum or a serial can
    // only come from the build.
    BuildRun run(oldBytes, diffBytes);
    ASSERT_EQ(UPDATE_SUCCESS, run.run()) << w;
    MakeSabunData diff;
    // The diff must be loaded before the pure build, which takes the parsed object and not its
    // bytes.
    ASSERT_TRUE(diff.loadSabunBytes(diffBytes));
    const revision::Outcome pure = revision::buildRevisedFont(oldBytes, &diff, true);
    ASSERT_EQ(UPDATE_SUCCESS, pure.result) << w;
    EXPECT_TRUE(std::ranges::equal(run.output(), pure.image)) << w;
    EXPECT_EQ(run.manager.verifyCheckSum(), pure.verifySum) << w;
    EXPECT_EQ(run.manager.serialNumber(), pure.macintosh) << w;
    EXPECT_EQ(run.manager.serialNumberUni(), pure.windows) << w;
  }
}

TEST(Build, OverallPercentagesOfTheThirdOfThreeFonts) {
  const auto oldBytes = oldFont();
  BuildRun run(oldBytes, diffFor(oldBytes, newFont()));
  ASSERT_EQ(UPDATE_SUCCESS, run.run(3, 2));
  std::vector<int32_t> overall;
  for (const auto& r : run.progress.reports) overall.push_back(r.overall);
  // The finished fonts' share and the current one's are cut to whole numbers separately: 200 / 3 =
  // 66 and 10 / 3 = 3 give 69, where 210 / 3 would be 70. Likewise step 55 gives 66 + 18 = 84.
  EXPECT_EQ(steps({69, 72, 76, 79, 84, 87, 91, 96}), overall);
}

TEST(Build, StopAtEveryStepEndsWithoutOutput) {
  const auto oldBytes = oldFont();
  const auto diff = diffFor(oldBytes, newFont());
  for (const ProgressReport& stop : fullReports()) {
    BuildRun run(oldBytes, diff);
    // The report that gets the stop answer is still recorded, and none follows it. Since a stop at
    // 90 leaves no output either, the write has to come after that last report.
    run.progress.stopAtStep = stop.current;
    EXPECT_EQ(UPDATE_ABORTED, run.run()) << stop.current;
    EXPECT_EQ(reportsUpTo(stop.current), run.progress.reports) << stop.current;
    EXPECT_EQ(0, run.fs.writeCount()) << stop.current;
  }
}

TEST(Build, UnreadableInstalledFontStillReportsToThirty) {
  BuildRun run({}, {});
  run.fs.removeFile(kInstalledPath);
  EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run());
  EXPECT_EQ(steps({10, 20, 30}), run.progress.steps());
  // A file of zero bytes gets the same answer and the same reports as one that is missing.
  BuildRun empty({}, {});
  EXPECT_EQ(UPDATE_ERR_READ_FONT, empty.run());
  EXPECT_EQ(steps({10, 20, 30}), empty.progress.steps());
}

TEST(Build, UnknownTagIsRefusedBeforeThirty) {
  auto font = oldFont();
  // Overwrites just the four tag bytes of the record. Offset, length and content stay valid, so
  // the tag is the one thing to refuse. The diff can be empty because the run ends before opening
  // it.
  std::memcpy(font.data() + recordAt(font, "VORG"), "DSIG", 4);
  BuildRun run(font, {});
  EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run());
  EXPECT_EQ(steps({10, 20}), run.progress.steps());
}

TEST(Build, MissingSerialIsRefusedAfterThirty) {
  // Platform 1 is Macintosh and 3 is Windows. Each serial is taken away in turn, which shows that
  // the other one does not make up for it.
  for (uint16_t platform : {1, 3}) {
    auto font = oldFont();
    const size_t r = platform == 1 ? nameRecordAt(font, 1, 0, 0, 13) : nameRecordAt(font, 3, 1, 0x409, 13);
    // The name ID is at byte 6 of a name record. With 14 in place of 13 the string is still there
    // but no longer counts as a serial.
    setU16(font, r + 6, 14);
    BuildRun run(font, diffFor(oldFont(), newFont()));
    EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run()) << platform;
    EXPECT_FALSE(run.serial);
    EXPECT_EQ(steps({10, 20, 30}), run.progress.steps());
  }
  // A Windows serial in another language does not count.
  auto font = oldFont();
  // Byte 4 of the record holds the language: 0x409 is US English, 0x411 Japanese.
  setU16(font, nameRecordAt(font, 3, 1, 0x409, 13) + 4, 0x411);
  BuildRun run(font, {});
  EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run());
}

TEST(Build, UnreadableDiffIsReportedAfterForty) {
  const auto oldBytes = oldFont();
  BuildRun run(oldBytes, {});
  // The missing file is noticed after the report about opening it, hence the 40 among the steps.
  run.fs.removeFile(kDiffPath);
  EXPECT_EQ(UPDATE_ERR_READ_DIFF, run.run());
  EXPECT_EQ(steps({10, 20, 30, 40}), run.progress.steps());
  auto truncated = diffFor(oldBytes, newFont());
  // One byte less is enough: the loader does not accept a diff that ends early.
  truncated.resize(truncated.size() - 1);
  BuildRun cut(oldBytes, truncated);
  EXPECT_EQ(UPDATE_ERR_READ_DIFF, cut.run());
  EXPECT_EQ(0, cut.fs.writeCount());
}

TEST(Build, NeverOverwritesWhatIsAtTheOutputPath) {
  const auto oldBytes = oldFont();
  BuildRun run(oldBytes, diffFor(oldBytes, newFont()));
  run.fs.setFile(kOutputPath, {1, 2, 3});
  EXPECT_EQ(UPDATE_ERR_WRITE_FONT, run.run());
  // The three bytes are still there, so the refusal comes before the existing file is touched.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), run.output());
  BuildRun failing(oldBytes, diffFor(oldBytes, newFont()));
  failing.fs.setWriteFails(true);
  EXPECT_EQ(UPDATE_ERR_WRITE_FONT, failing.run());
  // After a failed write the sum reads 0, not the sum of the font that never reached the disk.
  EXPECT_EQ(0u, failing.manager.verifyCheckSum());
}

TEST(Build, NeedsALoadedFont) {
  platform::MemoryFileSystem fs;
  fs.setFile(kDiffPath, diffFor(oldFont(), newFont()));
  // No installed font was read into this manager. The diff is in place, so the error must come
  // from the missing font and not from a missing diff.
  OpenTypeManager m(fs);
  EXPECT_EQ(UPDATE_ERR_READ_FONT, m.creatFontFileDiff(kInstalledPath, kDiffPath, kOutputPath, nullptr, nullptr, 1, 0));
}

// One field of the good diff changed per case: each is refused with UPDATE_ERR_READ_FONT
// after the step 55 report and before anything is written.
TEST(Build, DiffsThatDoNotFitTheFontAreRefused) {
  const auto oldBytes = oldFont();
  const auto newBytes = newFont();
  const fixtures::DiffBuilder good = fixtures::diffBetween(oldBytes, newBytes, "VT-KoruminaTQzw5-Reg");
  // Picks an entry with both copies and inserts, since the cases edit either kind. The reference
  // points into the given builder and is valid until its entries change in number. Throwing keeps
  // a case from passing with nothing forged.
  auto changed = [&](fixtures::DiffBuilder& d) -> fixtures::DiffEntry& {
    for (auto& e : d.entries)
      if (e.changed && !e.copies.empty() && !e.inserts.empty()) return e;
    throw std::runtime_error("no changed entry");
  };
  auto unchanged = [&](fixtures::DiffBuilder& d) -> fixtures::DiffEntry& {
    for (auto& e : d.entries)
      if (!e.changed) return e;
    throw std::runtime_error("no unchanged entry");
  };
  // Where the tag table's last table ends, padded: the only font_length the engine accepts.
  auto revisedEnd = [](const fixtures::DiffBuilder& d) {
    // Counts in 64 bits so that an offset near 4 GiB does not wrap before the maximum is taken.
    // The rounding goes up to the next multiple of four: a table at 100 with 10 bytes gives 113 /
    // 4 * 4 = 112. The directory is the lower limit if there are no tables.
    uint64_t end = kSfntHeaderSize + kTableRecordSize * d.entries.size();
    for (const auto& e : d.entries) end = std::max(end, (uint64_t{e.offset} + e.length + 3) / 4 * 4);
    return static_cast<uint32_t>(end);
  };
  struct Case {
    const char* what;
    std::function<void(fixtures::DiffBuilder&)> forge;
    // Most cases expect this answer; those about font_length override it.
    UpdateResult result = UPDATE_ERR_READ_FONT;
  };
  const std::vector<Case> cases = {
      {"one table fewer", [&](auto& d) { d.entries.pop_back(); d.fontLength = revisedEnd(d); }},
      {"one table more", [&](auto& d) {
         // This has to be a copy: push_back may move the entries, and a reference into them would
         // dangle.
         auto extra = d.entries.back();
         extra.tag = "BASE";
         // Positions count from 0, so the size before the push is the next free one. The new entry
         // keeps the offset and length of the last table, so font_length still fits.
         extra.tablePos = static_cast<uint8_t>(d.entries.size());
         d.entries.push_back(extra);
       }},
      {"a tag twice", [&](auto& d) { d.entries[1].tag = d.entries[0].tag; }},
      {"a tag the font lacks", [&](auto& d) { d.entries[0].tag = "GPOS"; }},
      {"a position twice", [&](auto& d) { d.entries[1].tablePos = d.entries[0].tablePos; }},
      {"a position out of range", [&](auto& d) { d.entries[0].tablePos = static_cast<uint8_t>(d.entries.size()); }},
      {"unchanged table of another length", [&](auto& d) { unchanged(d).length += 4; }},
      {"copy source past the installed table", [&](auto& d) { changed(d).copies.back().srcOffset += 1; }},
      {"copy source offset wraps", [&](auto& d) { changed(d).copies[0].srcOffset = 0xFFFFFFF0u; changed(d).copies[0].srcLength = 0x20; }},
      {"copy destination past the revised table", [&](auto& d) { changed(d).copies.back().dstOffset += 1; }},
      {"insert past the revised table", [&](auto& d) { changed(d).inserts[0].offset = changed(d).length; }},
      {"insert offset wraps", [&](auto& d) { changed(d).inserts[0].offset = 0xFFFFFFFFu; }},
      // font_length is tied to the tag table: the image is allocated from it.
      {"table past font_length", [&](auto& d) {
         // Takes the end without padding and sets font_length one byte below it, so the last table
         // loses its final byte.
         uint32_t end = 0;
         for (const auto& e : d.entries) end = std::max(end, e.offset + e.length);
         d.fontLength = end - 1;
       }, UPDATE_ERR_READ_DIFF},
      {"font_length beyond the last table", [&](auto& d) { d.fontLength = revisedEnd(d) + 4; }, UPDATE_ERR_READ_DIFF},
      {"font_length shorter than the directory", [&](auto& d) { d.fontLength = 12; }, UPDATE_ERR_READ_DIFF},
      {"font_length beyond 2 GiB", [&](auto& d) { d.fontLength = 0xFFFFFFF0u; d.entries[0].offset = 0xFFFFFF00u; },
       UPDATE_ERR_READ_DIFF},
      {"font_length beyond 2 GiB, tied to its table", [&](auto& d) {
         d.entries[0].offset = 0xFFFFFF00u;
         d.fontLength = revisedEnd(d);
       }, UPDATE_ERR_READ_DIFF},
      {"table offset wraps", [&](auto& d) { unchanged(d).offset = 0xFFFFFFFCu; }, UPDATE_ERR_READ_DIFF},
      {"two tables overlap", [&](auto& d) { d.entries[1].offset = d.entries[0].offset; }},
      {"a table in another's padding", [&](auto& d) {
         for (auto& e : d.entries)
           for (auto& f : d.entries)
             if (e.length % 4 != 0 && f.length > 0 && &e != &f) {
               // Puts f right behind e's last byte, where the padding lies: a table of 10 bytes at
               // 100 ends at 110, and its padding runs to 112. The return keeps the change to a
               // single pair.
               f.offset = e.offset + e.length;
               return;
             }
       }},
      {"a table over the directory", [&](auto& d) { d.entries[0].offset = 16; }},
      {"a misaligned table", [&](auto& d) { d.entries[0].offset += 2; }},
      {"a changed table of length 0", [&](auto& d) {
         auto& e = changed(d);
         // The copies and inserts go as well, since any record with bytes would lie past a table
         // of length 0 and be refused for that instead.
         e.length = 0;
         e.copies.clear();
         e.inserts.clear();
       }},
      {"an unchanged table of length 0 placed at font_length", [&](auto& d) {
         auto& e = unchanged(d);
         // Marked as changed so that the rule that an unchanged table keeps its length does not
         // apply. Being empty and at the very end, the table covers no other; the offset is
         // rounded down to a multiple of four to be aligned.
         e.changed = true;
         e.length = 0;
         e.offset = d.fontLength & ~3u;
       }},
  };
  for (const Case& c : cases) {
    // forge edits in place, so each case starts from its own copy of the good diff.
    fixtures::DiffBuilder d = good;
    c.forge(d);
    BuildRun run(oldBytes, d.build());
    EXPECT_EQ(c.result, run.run()) << c.what;
    if (c.result == UPDATE_ERR_READ_DIFF) {
      // An assertion rather than an expectation, because the next line reads through the refusal.
      ASSERT_TRUE(run.manager.refusal()) << c.what;
      EXPECT_EQ(diff::Rule::FontLength, run.manager.refusal()->rule) << c.what;
    }
    // A diff refused as such is refused before the step 55 report, as by the loader.
    EXPECT_EQ(c.result == UPDATE_ERR_READ_DIFF ? steps({10, 20, 30, 40}) : steps({10, 20, 30, 40, 55}),
              run.progress.steps())
        << c.what;
    EXPECT_EQ(0, run.fs.writeCount()) << c.what;
  }
  // The unforged diff passes, so the refusals above come from the forged fields.
  BuildRun run(oldBytes, good.build());
  EXPECT_EQ(UPDATE_SUCCESS, run.run());
}

// One field of the good installed font changed per case: refused before any write.
TEST(Build, InstalledFontsOutsideTheirBoundsAreRefused) {
  const auto good = oldFont();
  const auto diff = diffFor(good, newFont());
  // Positions are taken from the good font. They hold in the copies because the cases that use
  // them change bytes in place and leave the size alone.
  const size_t nameTable = tableAt(good, "name");
  const size_t macSerial = nameRecordAt(good, 1, 0, 0, 13);
  const size_t winSerial = nameRecordAt(good, 3, 1, 0x409, 13);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    std::vector<int32_t> steps;
  };
  // The steps show which stage refuses: 20 is the last report when the directory is bad, 30 when
  // the serials cannot be read, and 55 when the tags are matched with the diff. Table records hold
  // the offset at 8 and the length at 12. 200 tables would need 12 + 200 * 16 = 3212 bytes. An
  // offset of 0xFFFFFFF8 plus a length of 32 would come out as 24 in 32 bits. The serial of 256
  // bytes starts at storage offset 0, so its length is what stands out.
  const std::vector<Case> cases = {
      {"not OTTO", [](auto& f) { f[0] = 't'; }, {10, 20}},
      {"shorter than the offset table", [](auto& f) { f.resize(11); }, {10, 20}},
      {"directory past the end", [](auto& f) { setU16(f, 4, 200); }, {10, 20}},
      {"table past the end", [&](auto& f) { setU32(f, recordAt(f, "CFF ") + 12, static_cast<uint32_t>(f.size())); }, {10, 20}},
      {"table offset wraps", [&](auto& f) { setU32(f, recordAt(f, "post") + 8, 0xFFFFFFF8u); }, {10, 20}},
      {"a tag twice", [&](auto& f) { std::memcpy(f.data() + recordAt(f, "vmtx"), "hmtx", 4); }, {10, 20, 30, 40, 55}},
      {"name records past the table", [&](auto& f) { setU16(f, nameTable + 2, 0x7FFF); }, {10, 20, 30}},
      {"serial string past the table", [&](auto& f) { setU16(f, macSerial + 10, 0xFFF0); }, {10, 20, 30}},
      {"serial longer than 255 bytes", [&](auto& f) { setU16(f, winSerial + 8, 256); setU16(f, winSerial + 10, 0); }, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> font = good;
    c.corrupt(font);
    BuildRun run(font, diff);
    EXPECT_EQ(UPDATE_ERR_READ_FONT, run.run()) << c.what;
    EXPECT_EQ(c.steps, run.progress.steps()) << c.what;
    EXPECT_EQ(0, run.fs.writeCount()) << c.what;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer by these macros, Clang by __has_feature.
#define FR_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call, even
// behind a defined() in the same condition.
#define FR_UNDER_SANITIZER 1
#endif
#endif

// A diff that fits but describes a revised font larger than the memory left: the build
// answers UPDATE_ERR_WRITE_FONT and writes nothing; the process goes on. Run in a child whose
// address space is limited (sanitizers reserve more than any limit leaves, so not there).
TEST(Build, ARevisedFontTooLargeForMemoryIsAFailureNotTheEnd) {
#ifdef FR_UNDER_SANITIZER
  GTEST_SKIP() << "address-space limits and sanitizers do not mix";
#else
  const auto oldBytes = oldFont();
  fixtures::DiffBuilder d = fixtures::diffBetween(oldBytes, newFont(), fixtures::fullName("Reg"));
  // A changed table moved behind all others and grown to 1.5 GB: its records still fit.
  uint64_t end = 0;
  // The padded end of the last table, and so an aligned place for the one that is moved there.
  for (const auto& e : d.entries) end = std::max<uint64_t>(end, (uint64_t{e.offset} + e.length + 3) / 4 * 4);
  fixtures::DiffEntry* grown = nullptr;
  // Without a break the last changed entry wins. Any changed one would do, as an unchanged table
  // may not alter its length.
  for (auto& e : d.entries)
    if (e.changed) grown = &e;
  ASSERT_NE(nullptr, grown);
  grown->offset = static_cast<uint32_t>(end);
  // 1536 << 20 is 1610612736 bytes: under the 2 GiB limit, so the diff is accepted, and a multiple
  // of four, so font_length needs no padding added.
  grown->length = 1536u << 20;
  d.fontLength = grown->offset + grown->length;
  const std::vector<uint8_t> diff = d.build();

  // A limit on the address space cannot be tried in the test process without starving the tests
  // after it. It ends with the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    // The first number in statm is the size of the address space in pages, the same quantity that
    // RLIMIT_AS limits.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // What the child already uses plus 256 MiB: room for the small allocations of a run, far too
    // little for a 1.5 GB image.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
    const struct rlimit rl {limit, limit};
    // 100 stands for a limit that could not be set, so it is not mistaken for a wrong answer of
    // the build.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(100);
    BuildRun run(oldBytes, diff);
    // The exit code carries the verdict: 0 for the expected answer with nothing written, otherwise
    // 50 plus the result. _exit() leaves without running the exit handlers and buffers inherited
    // from the parent.
    const UpdateResult result = run.run();
    ::_exit(result == UPDATE_ERR_WRITE_FONT && run.fs.writeCount() == 0 ? 0 : 50 + result);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // If the child was killed or aborted there is no exit code to read, so this is asserted first
  // and names the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(status));
#endif
}

// The table records of a revised image are those of the new font, in tablePos order, with
// offsets from the diff, whatever the installed order.
TEST(Build, DirectoryFollowsThePositionsOfTheDiff) {
  const auto oldBytes = oldFont();
  auto newBytes = newFont();
  BuildRun run(oldBytes, diffFor(oldBytes, newBytes));
  ASSERT_EQ(UPDATE_SUCCESS, run.run());
  const auto& out = run.output();
  for (const auto& t : fixtures::readDirectory(newBytes)) {
    const size_t r = recordAt(out, t.tag);
    // The same position in both files means the same place in the directory, so this checks the
    // order as well as the presence of each tag.
    EXPECT_EQ(recordAt(newBytes, t.tag), r) << t.tag;
    EXPECT_EQ(t.offset, getU32(out, r + 8)) << t.tag;
    EXPECT_EQ(t.length, getU32(out, r + 12)) << t.tag;
    // The name table takes over the installed font's serials, and head holds the adjustment
    // computed for this very image, so their checksums are not held against the new font's.
    if (t.tag != "name" && t.tag != "head") {
      EXPECT_EQ(t.checksum, getU32(out, r + 4)) << t.tag;
    }
  }
}

}  // namespace
