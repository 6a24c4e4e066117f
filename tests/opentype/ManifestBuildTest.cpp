// The build with a manifest beside its diff: an installed copy whose used tables are not the
// foundry's old version is refused before anything is written (UPDATE_ERR_READ_FONT), a
// revised font whose tables are not the new version is never written (UPDATE_ERR_WRITE_FONT),
// each with the table and side named; a malformed manifest refuses the diff; without a
// manifest the build is today's.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "manifest/Manifest.h"
#include "opentype/RevisionBuild.h"
#include "platform/HugePages.h"
#include "tests/fixtures/LargeFont.h"
#include "tests/opentype/EngineTestSupport.h"
#include "tests/opentype/ManifestTestSupport.h"

namespace {

using namespace engine_test;

manifest::Manifest manifestOf(const std::string& weight) { return manifestBetween(oldFont(weight), newFont(weight)); }

// `m` with `font` as its old version.
manifest::Manifest withOldSideOf(manifest::Manifest m, const std::vector<uint8_t>& font) {
  m.oldTables = sumsOf(font);
  m.oldNames = manifest::nameContentSum(fixtures::tableBytes(font, "name"));
  return m;
}

// `font` with both serial strings moved behind 12 KB of storage, so that whole pages of the
// name table lie before them: another layout of the same licensee's copy.
std::vector<uint8_t> serialsFarIntoTheNameTable(const std::vector<uint8_t>& font) {
  std::vector<uint8_t> name = fixtures::tableBytes(font, "name");
  const size_t storage = getU16(name, 4);
  for (size_t k = 0; k < getU16(name, 2); ++k) {
    const size_t r = 6 + 12 * k;
    if (getU16(name, r + 6) != 13) continue;
    const auto string = name.begin() + static_cast<long>(storage + getU16(name, r + 10));
    const std::vector<uint8_t> serial(string, string + getU16(name, r + 8));
    name.resize(name.size() + 12 * 1024, 0);
    setU16(name, r + 10, static_cast<uint16_t>(name.size() - storage));
    name.insert(name.end(), serial.begin(), serial.end());
  }
  fixtures::NamedTables tables = fixtures::tablesOf(font);
  for (auto& [tag, data] : tables)
    if (tag == "name") data = name;
  return fixtures::assembleFont(font, tables);
}

manifest::TableSum& entryOf(std::vector<manifest::TableSum>& side, const char (&tag)[5]) {
  for (manifest::TableSum& t : side)
    if (std::memcmp(t.tag.data(), tag, 4) == 0) return t;
  throw std::runtime_error("no entry");
}

TEST(ManifestBuild, RefusesWhatIsNotTheFoundrysVersionNamingTheTable) {
  const std::vector<uint8_t> genuine = oldFont();
  const std::vector<uint8_t> diff = diffFor(genuine, newFont());
  BuildRun reference(genuine, diff);
  ASSERT_EQ(UPDATE_SUCCESS, reference.run());

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> installed;
    std::function<void(std::vector<uint8_t>&)> sums;  // the manifest's text
    UpdateResult result;
    std::vector<int32_t> steps;
    const char* reason;
  };
  const std::vector<int32_t> beforeBuild = {10, 20, 30, 40, 55}, beforeWrite = {10, 20, 30, 40, 55, 65, 75};
  auto withManifest = [](const manifest::Manifest& m) { return [m](std::vector<uint8_t>& t) { t = textOf(m); }; };
  manifest::Manifest wrongNew = manifestOf("Reg");
  entryOf(wrongNew.newTables, "CFF ").sha256[0] ^= 1;
  manifest::Manifest lacksTable = manifestOf("Reg");
  lacksTable.newTables.pop_back();
  manifest::Manifest extraTable = manifestOf("Reg");
  extraTable.newTables.push_back(extraTable.newTables.back());
  extraTable.newTables.back().tag = {'B', 'A', 'S', 'E'};
  auto none = [](std::vector<uint8_t>&) {};
  const std::vector<Case> cases = {
      {"a genuine copy", none, none, UPDATE_SUCCESS, {10, 20, 30, 40, 55, 65, 75, 90}, ""},
      {"another licensee's serial", [](auto& f) {
         const size_t at = tableAt(f, "name") + getU16(f, tableAt(f, "name") + 4) +
                           getU16(f, nameRecordAt(f, 1, 0, 0, 13) + 10);
         f[at] ^= 0x11;
       }, none, UPDATE_SUCCESS, {10, 20, 30, 40, 55, 65, 75, 90}, ""},
      {"one byte of CFF changed", [](auto& f) { f[tableAt(f, "CFF ") + 40] ^= 1; }, none, UPDATE_ERR_READ_FONT,
       beforeBuild, "manifest-old-version: 'CFF ': differs from the manifest's old version"},
      // cmap lies before CFF in the file and is hashed first, but CFF is named: first by tag.
      {"one byte of CFF and one of cmap changed", [](auto& f) {
         f[tableAt(f, "CFF ") + 40] ^= 1;
         f[tableAt(f, "cmap") + 20] ^= 1;
       }, none, UPDATE_ERR_READ_FONT, beforeBuild, "manifest-old-version: 'CFF ': differs from the manifest's old version"},
      {"two words of an unchanged table swapped, its checksum kept", [](auto& f) {
         const size_t at = tableAt(f, "hmtx");
         std::swap_ranges(f.begin() + at, f.begin() + at + 4, f.begin() + at + 4);
       }, none, UPDATE_ERR_READ_FONT, beforeBuild, "manifest-old-version: 'hmtx': differs"},
      {"the manifest of another weight", none, withManifest(manifestOf("Bol")), UPDATE_ERR_READ_FONT, beforeBuild,
       "the manifest's old version"},
      {"a wrong hash for a revised table", none, withManifest(wrongNew), UPDATE_ERR_WRITE_FONT, beforeWrite,
       "manifest-new-version: 'CFF ': differs from the manifest's new version"},
      {"a revised table the manifest lacks", none, withManifest(lacksTable), UPDATE_ERR_WRITE_FONT, beforeWrite,
       "is not among the manifest's new tables"},
      {"a new table the revised font lacks", none, withManifest(extraTable), UPDATE_ERR_WRITE_FONT, beforeWrite,
       "manifest-new-version: 'BASE': is among the manifest's new tables but not in the font"},
      {"a malformed manifest", none, [](auto& t) { t.pop_back(); }, UPDATE_ERR_READ_DIFF, {10, 20, 30, 40},
       "manifest-readable: does not end with a line break"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> installed = genuine, sums = textOf(manifestOf("Reg"));
    c.installed(installed);
    c.sums(sums);
    BuildRun run(installed, diff);
    run.fs.setFile(manifest::manifestPathFor(kDiffPath), sums);
    EXPECT_EQ(c.result, run.run()) << c.what;
    EXPECT_EQ(c.steps, run.progress.steps()) << c.what;
    const std::string reason = run.manager.refusal() ? diff::describe(*run.manager.refusal()) : "";
    EXPECT_NE(std::string::npos, reason.find(c.reason)) << c.what << ": " << reason;
    EXPECT_EQ(c.result == UPDATE_SUCCESS, reason.empty()) << c.what;
    if (c.result == UPDATE_SUCCESS) {
      EXPECT_TRUE(run.manager.usedManifest()) << c.what;
      EXPECT_EQ(reference.output().size(), run.output().size()) << c.what;
    } else {
      EXPECT_EQ(0, run.fs.writeCount()) << c.what;
      EXPECT_EQ(installed, run.fs.file(kInstalledPath)) << c.what;
    }
  }
  // The genuine copy is revised exactly as without a manifest.
  BuildRun genuineRun(genuine, diff);
  genuineRun.fs.setFile(manifest::manifestPathFor(kDiffPath), textOf(manifestOf("Reg")));
  ASSERT_EQ(UPDATE_SUCCESS, genuineRun.run());
  EXPECT_EQ(reference.output(), genuineRun.output());
}

// Where no thread can be started (a user at its process limit), both sides are hashed in
// place with the same verdicts: run in a child that drops to nobody with RLIMIT_NPROC 0.
TEST(ManifestBuild, WithoutThreadsTheChecksRunInPlace) {
  const std::vector<uint8_t> genuine = oldFont();
  const std::vector<uint8_t> diff = diffFor(genuine, newFont());
  BuildRun reference(genuine, diff);
  ASSERT_EQ(UPDATE_SUCCESS, reference.run());
  std::vector<uint8_t> changed = genuine;
  changed[tableAt(changed, "CFF ") + 40] ^= 1;
  manifest::Manifest wrongNew = manifestOf("Reg");
  entryOf(wrongNew.newTables, "CFF ").sha256[0] ^= 1;
  const std::vector<uint8_t> good = textOf(manifestOf("Reg")), wrong = textOf(wrongNew);
  const std::vector<uint8_t> expected = reference.output();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    const struct rlimit none {0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(100);
    try {
      std::thread([] {}).join();
      ::_exit(100);  // threads still start: nothing to show here
    } catch (const std::system_error&) {
    }
    auto run = [&](const std::vector<uint8_t>& installed, const std::vector<uint8_t>& sums) {
      BuildRun r(installed, diff);
      r.fs.setFile(manifest::manifestPathFor(kDiffPath), sums);
      const UpdateResult result = r.run();
      return std::pair{result, result == UPDATE_SUCCESS ? r.output() : std::vector<uint8_t>{}};
    };
    if (run(genuine, good) != std::pair{UPDATE_SUCCESS, expected}) ::_exit(1);
    if (run(changed, good).first != UPDATE_ERR_READ_FONT) ::_exit(2);
    if (run(genuine, wrong).first != UPDATE_ERR_WRITE_FONT) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "the process limit cannot be set or does not stop threads here";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: genuine copy, 2: changed copy, 3: wrong new hash";
}

// Share of the 4 KB pages of `bytes` that are resident.
double residentShare(std::span<const uint8_t> bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes.data()) & ~(page - 1);
  const size_t length = reinterpret_cast<uintptr_t>(bytes.data() + bytes.size()) - begin;
  std::vector<unsigned char> resident((length + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(begin), length, resident.data()) != 0) return 1.0;
  return static_cast<double>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; })) /
         static_cast<double>(resident.size());
}

TEST(ManifestBuild, InstalledBytesHandedBackAsTheBuildTakesThemGiveTheSameFont) {
  // A 12 MB CFF table, one stretch of it revised in the middle: the build copies its head
  // and its tail.
  const std::vector<uint8_t> installed = fixtures::grownFont(size_t{12} << 20);
  fixtures::NamedTables tables = fixtures::tablesOf(installed);
  size_t cffAt = 0;
  for (const fixtures::SfntTable& t : fixtures::readDirectory(installed))
    if (t.tag == "CFF ") cffAt = t.offset;
  for (auto& [tag, data] : tables)
    if (tag == "CFF ")
      for (size_t k = 0; k < 4096; ++k) data[data.size() / 2 + k] ^= 0x5A;
  const std::vector<uint8_t> revisedVersion = fixtures::assembleFont(installed, tables);
  MakeSabunData diff;
  ASSERT_TRUE(diff.loadSabunBytes(diffFor(installed, revisedVersion)));
  const manifest::Manifest sums = manifestBetween(installed, revisedVersion);
  for (const manifest::ManifestFile& file : {manifest::ManifestFile{}, manifest::manifestFileOf(textOf(sums))}) {
    const revision::Outcome kept = revision::buildRevisedFont(installed, &diff, true, file);
    ASSERT_EQ(UPDATE_SUCCESS, kept.result);
    // As the update holds it: on huge pages where the system has them.
    std::vector<uint8_t> given;
    platform::reserveOnHugePages(given, installed.size());
    given.assign(installed.begin(), installed.end());
    const revision::Outcome released =
        revision::buildRevisedFont(given, &diff, true, file, revision::InstalledBytes::Released);
    ASSERT_EQ(UPDATE_SUCCESS, released.result);
    EXPECT_TRUE(std::ranges::equal(kept.image, released.image));
    EXPECT_LT(residentShare(std::span<const uint8_t>(given).subspan(cffAt, size_t{12} << 20)), 0.5)
        << "with manifest: " << (file.state == manifest::ManifestFile::Loaded);
  }
}

// An installed copy whose tables share bytes (here BASE lies inside the CFF table, which is
// built first and handed back as it goes; and so, in front of it, may an empty table) is
// revised as when its bytes are kept.
TEST(ManifestBuild, InstalledTablesThatShareBytesAreNotHandedBack) {
  const std::vector<uint8_t> grown = fixtures::grownFont(size_t{12} << 20);
  for (const bool emptyInFront : {false, true}) {
    fixtures::NamedTables tables = fixtures::tablesOf(grown);
    tables.insert(tables.begin(), {"BASE", std::vector<uint8_t>(size_t{64} << 10, 0)});
    if (emptyInFront) tables.insert(tables.begin(), {"EBLC", std::vector<uint8_t>{}});
    std::vector<uint8_t> installed = fixtures::assembleFont(grown, tables, {"BASE"});
    const size_t cff = tableAt(installed, "CFF ");
    const size_t inside = cff + (size_t{6} << 20);
    setU32(installed, recordAt(installed, "BASE") + 8, static_cast<uint32_t>(inside));
    if (emptyInFront) setU32(installed, recordAt(installed, "EBLC") + 8, static_cast<uint32_t>(cff + 16));
    for (auto& [tag, data] : tables) {
      if (tag == "BASE")
        data.assign(installed.begin() + static_cast<long>(inside),
                    installed.begin() + static_cast<long>(inside + data.size()));
      // The revised version's EBLC carries a header (inserts only: nothing of the empty one is read).
      if (tag == "EBLC") data = {0, 2, 0, 0, 0, 0, 0, 0};
      if (tag == "CFF ")
        for (size_t k = 0; k < 4096; ++k) data[(size_t{11} << 20) + k] ^= 0x5A;
    }
    const std::vector<uint8_t> revisedVersion = fixtures::assembleFont(grown, tables, {"BASE"});
    MakeSabunData diff;
    ASSERT_TRUE(diff.loadSabunBytes(diffFor(installed, revisedVersion)));
    const revision::Outcome kept = revision::buildRevisedFont(installed, &diff, true);
    ASSERT_EQ(UPDATE_SUCCESS, kept.result) << "empty table in front: " << emptyInFront;
    std::vector<uint8_t> given;
    platform::reserveOnHugePages(given, installed.size());
    given.assign(installed.begin(), installed.end());
    const revision::Outcome released =
        revision::buildRevisedFont(given, &diff, true, {}, revision::InstalledBytes::Released);
    ASSERT_EQ(UPDATE_SUCCESS, released.result);
    EXPECT_TRUE(std::ranges::equal(kept.image, released.image)) << "empty table in front: " << emptyInFront;
  }
}

// The serials and the identification are read from the installed name and head tables once
// a build that hands the installed bytes back is over: those two are never handed back.
TEST(ManifestBuild, HandingTheInstalledBytesBackKeepsTheNameAndHeadTables) {
  const std::vector<uint8_t> font = serialsFarIntoTheNameTable(oldFont());
  MakeSabunData diff;
  ASSERT_TRUE(diff.loadSabunBytes(diffFor(font, newFont())));
  const manifest::Manifest sums = withOldSideOf(manifestOf("Reg"), font);
  for (const manifest::Manifest* m : {static_cast<const manifest::Manifest*>(nullptr), &sums}) {
    // Whole pages of its name table lie before the serials.
    std::vector<uint8_t> given = font;
    sfnt::Directory installed;
    ASSERT_TRUE(revision::readInstalledFont(given, &installed));
    revision::SerialField mac{}, win{}, macAfter{}, winAfter{};
    ASSERT_TRUE(revision::takeSerials(installed, &mac, &win));
    const revision::CheckedImage built =
        revision::assembleChecked(installed, diff, m, revision::InstalledBytes::Released);
    ASSERT_EQ(UPDATE_SUCCESS, built.result) << (m != nullptr ? "with" : "without") << " a manifest";
    EXPECT_TRUE(revision::takeSerials(installed, &macAfter, &winAfter));
    EXPECT_EQ(mac, macAfter);
    EXPECT_EQ(win, winAfter);
    for (const char* tag : {"name", "head"})
      EXPECT_EQ(fixtures::tableBytes(font, tag), fixtures::tableBytes(given, tag)) << tag;
  }
}

// The installed font given to the build beside its read in pieces, as font-diff apply reads
// it; the build's outcome.
revision::Outcome builtBesideARead(const std::vector<uint8_t>& font, const MakeSabunData& diff,
                                   const manifest::ManifestFile& sums, size_t piece) {
  revision::BuildThreads threads;
  revision::BuildBesideRead beside(threads, &diff, sums);
  // What is not read yet holds other bytes: a check or a copy that did not wait would see them.
  platform::ByteBuffer read(font.size(), 0xEE);
  beside.begin(read);
  const size_t directoryEnd = 12 + 16 * size_t{getU16(font, 4)};
  bool paused = false;
  for (size_t at = 0; at < font.size(); at += piece) {
    const size_t n = std::min(piece, font.size() - at);
    std::copy_n(font.begin() + static_cast<long>(at), n, read.begin() + static_cast<long>(at));
    beside.filled(at + n);
    // Once the directory is in, the build has time to start before the rest comes.
    if (!paused && at + n >= directoryEnd) {
      paused = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  revision::Outcome built =
      revision::buildRevisedFont(read, &diff, true, sums, revision::InstalledBytes::Released, &beside);
  EXPECT_TRUE(beside.begun());
  return built;
}

std::string reasonOf(const revision::Outcome& o) { return o.refusal ? diff::describe(*o.refusal) : ""; }

// Checked and built while the installed font is still being read, every verdict, reason and
// byte is the one of the build after the read.
TEST(ManifestBuild, ChecksBesideTheReadAnswerAsAfterIt) {
  const std::vector<uint8_t> genuine = oldFont();
  MakeSabunData diff;
  ASSERT_TRUE(diff.loadSabunBytes(diffFor(genuine, newFont())));
  manifest::Manifest wrongNew = manifestOf("Reg");
  entryOf(wrongNew.newTables, "CFF ").sha256[0] ^= 1;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> installed;
    manifest::Manifest sums;
  };
  const std::vector<Case> cases = {
      {"a genuine copy", [](auto&) {}, manifestOf("Reg")},
      {"one byte of CFF changed", [](auto& f) { f[tableAt(f, "CFF ") + 40] ^= 1; }, manifestOf("Reg")},
      {"the name table changed", [](auto& f) { f[tableAt(f, "name") + 1] ^= 1; }, manifestOf("Reg")},
      // The old version itself has a long name table; its serials are read once the build
      // beside the read is over.
      {"serials far into a large name table", [](auto& f) { f = serialsFarIntoTheNameTable(f); },
       withOldSideOf(manifestOf("Reg"), serialsFarIntoTheNameTable(genuine))},
      {"the manifest of another weight", [](auto&) {}, manifestOf("Bol")},
      {"a wrong hash for a revised table", [](auto&) {}, wrongNew},
      // Refused before the image is taken: the build beside the read is over all the same.
      {"a copy without its Macintosh serial", [](auto& f) { f[nameRecordAt(f, 1, 0, 0, 13) + 7] = 14; },
       manifestOf("Reg")},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> installed = genuine;
    c.installed(installed);
    const manifest::ManifestFile sums = manifest::manifestFileOf(textOf(c.sums));
    const revision::Outcome after = revision::buildRevisedFont(installed, &diff, true, sums);
    for (size_t piece : {size_t{16}, size_t{256}}) {
      const revision::Outcome beside = builtBesideARead(installed, diff, sums, piece);
      EXPECT_EQ(after.result, beside.result) << c.what;
      EXPECT_EQ(reasonOf(after), reasonOf(beside)) << c.what;
      EXPECT_TRUE(std::ranges::equal(after.image, beside.image)) << c.what;
      EXPECT_EQ(after.macintosh, beside.macintosh) << c.what;
      EXPECT_EQ(after.windows, beside.windows) << c.what;
    }
  }
  // A read that ended short of the bytes followed: the build runs after it, on what was read.
  const manifest::ManifestFile sums = manifest::manifestFileOf(textOf(manifestOf("Reg")));
  revision::BuildThreads threads;
  revision::BuildBesideRead beside(threads, &diff, sums);
  platform::ByteBuffer partial(genuine.begin(), genuine.end());
  beside.begin(partial);
  beside.filled(partial.size() / 2);
  const revision::Outcome built = revision::buildRevisedFont(genuine, &diff, true, sums,
                                                             revision::InstalledBytes::Kept, &beside);
  EXPECT_EQ(UPDATE_SUCCESS, built.result);
  // A read that failed once the build had begun: the build is over before the bytes go.
  {
    revision::BuildThreads failedThreads;
    revision::BuildBesideRead failed(failedThreads, &diff, sums);
    auto bytes = std::make_unique<platform::ByteBuffer>(genuine.begin(), genuine.end());
    failed.begin(*bytes);
    failed.filled(bytes->size() / 2);
    EXPECT_TRUE(failed.begun());
    failed.abandoned();
    bytes.reset();
  }
}

// Fonts with CFF outlines keep tables such as BASE behind the CFF table, which they precede
// by tag: beside the read, the checks and the build take the tables as they lie in the file,
// so the CFF table is hashed, built and handed back while the tables behind it are still
// unread, and the answer is the one of the build after the read.
TEST(ManifestBuild, BesideTheReadTablesAreTakenInTheFilesOrder) {
  const std::vector<uint8_t> grown = fixtures::grownFont(size_t{12} << 20);
  fixtures::NamedTables tables = fixtures::tablesOf(grown);
  tables.insert(tables.begin(), {"BASE", std::vector<uint8_t>(240, 0x42)});
  const std::vector<uint8_t> installed = fixtures::assembleFont(grown, tables, {"BASE"});
  for (auto& [tag, data] : tables)
    if (tag == "CFF ")
      for (size_t k = 0; k < 4096; ++k) data[data.size() / 2 + k] ^= 0x5A;
  const std::vector<uint8_t> revisedVersion = fixtures::assembleFont(grown, tables, {"BASE"});
  ASSERT_GT(tableAt(installed, "BASE"), tableAt(installed, "CFF "));
  MakeSabunData diff;
  ASSERT_TRUE(diff.loadSabunBytes(diffFor(installed, revisedVersion)));
  const manifest::Manifest m{sumsOf(installed), sumsOf(revisedVersion),
                             manifest::nameContentSum(fixtures::tableBytes(installed, "name")),
                             manifest::nameContentSum(fixtures::tableBytes(revisedVersion, "name"))};
  const manifest::ManifestFile sums = manifest::manifestFileOf(textOf(m));
  const revision::Outcome after = revision::buildRevisedFont(installed, &diff, true, sums);
  ASSERT_EQ(UPDATE_SUCCESS, after.result);

  revision::BuildThreads threads;
  revision::BuildBesideRead beside(threads, &diff, sums);
  std::vector<uint8_t> read;
  platform::reserveOnHugePages(read, installed.size());
  read.assign(installed.size(), 0xEE);
  beside.begin(read);
  const size_t base = tableAt(installed, "BASE");
  std::copy_n(installed.begin(), base, read.begin());
  beside.filled(base);
  const std::span<const uint8_t> cff = std::span<const uint8_t>(read).subspan(tableAt(installed, "CFF "), size_t{12} << 20);
  // Handed back only once both the old side's hash and the build have passed it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (residentShare(cff) >= 0.5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(residentShare(cff), 0.5) << "the CFF table waited for the tables behind it";
  std::copy(installed.begin() + static_cast<long>(base), installed.end(), read.begin() + static_cast<long>(base));
  beside.filled(read.size());
  const revision::Outcome built =
      revision::buildRevisedFont(read, &diff, true, sums, revision::InstalledBytes::Released, &beside);
  EXPECT_TRUE(beside.begun());
  EXPECT_EQ(UPDATE_SUCCESS, built.result) << reasonOf(built);
  EXPECT_TRUE(std::ranges::equal(after.image, built.image));
}

TEST(ManifestBuild, WithoutAManifestAChangedCopyIsBuiltAsToday) {
  std::vector<uint8_t> changed = oldFont();
  changed[tableAt(changed, "CFF ") + 40] ^= 1;
  BuildRun run(changed, diffFor(oldFont(), newFont()));
  EXPECT_EQ(UPDATE_SUCCESS, run.run());
  EXPECT_FALSE(run.manager.usedManifest());
  EXPECT_FALSE(run.manager.refusal());
}

}  // namespace
