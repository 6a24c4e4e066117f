// A child revising a large font is killed with SIGKILL at many random moments. After each
// kill the installed path holds the complete old font or the complete revised font, with
// the old permissions; beside it, or in the temporary folder, at most one file of ours,
// which the next run removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "opentype/CommonTool.h"
#include "sfnt/Checksum.h"
#include "sfnt/Tables.h"
#include "update/FontReplacement.h"
#include "opentype/OpenTypeManager.h"
#include "platform/ByteReader.h"
#include "platform/LinuxFileSystem.h"
#include "tests/update/FaultCases.h"
#include "tests/update/FaultyFileSystem.h"
#include "tests/update/UpdateTestFonts.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

constexpr size_t kLargeTableSize = 24u << 20;
constexpr int kKills = 40;
constexpr unsigned kSeed = 20261218;

// The font with one more table: a large EBDT of filler bytes (the same in old and new, so
// the diff takes it over unchanged). Makes every read, write, copy and sync of the update
// long enough for kills to land inside them.
std::vector<uint8_t> withLargeTable(const std::vector<uint8_t>& font) {
  struct Table {
    std::string tag;
    std::vector<uint8_t> data;
  };
  std::vector<Table> tables;
  for (const fixtures::SfntTable& t : fixtures::readDirectory(font))
    tables.push_back({t.tag, std::vector<uint8_t>(font.begin() + t.offset, font.begin() + t.offset + t.length)});
  std::vector<uint8_t> filler(kLargeTableSize);
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  tables.push_back({"EBDT", std::move(filler)});
  std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.tag < b.tag; });

  const uint16_t n = static_cast<uint16_t>(tables.size());
  uint16_t entrySelector = 0;
  while ((2u << entrySelector) <= n) ++entrySelector;
  const uint16_t searchRange = static_cast<uint16_t>(16u << entrySelector);
  size_t size = 12 + 16 * tables.size();
  for (const Table& t : tables) size += (t.data.size() + 3) & ~size_t{3};
  std::vector<uint8_t> out(size, 0);
  platform::ByteWriter w(out);
  w.putBytes(0, std::span(font).first(4));
  w.putU16(4, n);
  w.putU16(6, searchRange);
  w.putU16(8, entrySelector);
  w.putU16(10, static_cast<uint16_t>(n * 16 - searchRange));
  size_t offset = 12 + 16 * tables.size();
  size_t headRecord = 0, headOffset = 0, headLength = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    const size_t record = 12 + 16 * i;
    if (tables[i].tag == "head") {
      headRecord = record;
      headOffset = offset;
      headLength = tables[i].data.size();
    }
    w.putBytes(record, std::span(reinterpret_cast<const uint8_t*>(tables[i].tag.data()), 4));
    w.putU32(record + 4, CommonTool::calcTableCheckSum(tables[i].data));
    w.putU32(record + 8, static_cast<uint32_t>(offset));
    w.putU32(record + 12, static_cast<uint32_t>(tables[i].data.size()));
    w.putBytes(offset, tables[i].data);
    offset += (tables[i].data.size() + 3) & ~size_t{3};
  }
  // A whole font, as installed ones are: head's checksum taken with checkSumAdjustment as
  // zero, and the adjustment made for this layout (a later run removes what a killed one left
  // beside a whole font only).
  const size_t adjustment = headOffset + sfnt::head::kCheckSumAdjustmentOffset;
  w.putU32(adjustment, 0);
  w.putU32(headRecord + 4, CommonTool::calcTableCheckSum(std::span(out).subspan(headOffset, headLength)));
  w.putU32(adjustment, sfnt::head::kChecksumMagic - CommonTool::calcTableCheckSum(out));
  return out;
}

// Runs one update in a child process; answers its pid.
pid_t startUpdate(UpdateFolders& folders) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  FaultyFileSystem fs(platform::systemFileSystem(), folders.tempDir());
  FakeSystem system;
  OpenTypeManager manager(fs, &folders.lookup, system);
  const UpdateResult result = manager.updateOpenTypeDiff(folders.target(), nullptr, nullptr, 1, 0);
  ::_exit(static_cast<int>(result));
}

// Removes what a killed update left (the siblings and the temporary file) and puts the old
// font back.
void reset(UpdateFolders& folders, const std::vector<uint8_t>& oldBytes) {
  for (const std::string& name : allNamesIn(folders.fontDir())) ::unlink((folders.fontDir() + "/" + name).c_str());
  for (const std::string& name : namesIn(folders.tempDir())) ::unlink((folders.tempDir() + "/" + name).c_str());
  folders.resetInstalled(&oldBytes);
}

TEST(Crash, KilledUpdateLeavesOldOrRevisedFont) {
  UpdateFolders folders;
  const std::vector<uint8_t> oldBytes = withLargeTable(folders.oldBytes);
  const std::vector<uint8_t> newBytes =
      withLargeTable(fixtures::readFile(fixtures::newFont("Reg")).value_or(std::vector<uint8_t>{}));
  ASSERT_TRUE(fixtures::writeFile(folders.diffPath(),
                                  fixtures::diffBetween(oldBytes, newBytes, fixtures::fullName("Reg")).build()));
  ASSERT_TRUE(sfnt::isWholeFont(oldBytes));
  folders.oldBytes = oldBytes;
  reset(folders, oldBytes);

  // One undisturbed run gives the revised font and how long a run takes.
  const auto started = std::chrono::steady_clock::now();
  const pid_t calibration = startUpdate(folders);
  int status = 0;
  ASSERT_EQ(::waitpid(calibration, &status, 0), calibration);
  const auto duration = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), UPDATE_SUCCESS);
  const std::vector<uint8_t> revised = bytesAt(folders.installed());
  ASSERT_NE(revised, oldBytes);

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  int sawOld = 0, sawRevised = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    reset(folders, oldBytes);
    const pid_t child = startUpdate(folders);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const std::vector<uint8_t> now = bytesAt(folders.installed());
    const bool isOld = now == oldBytes;
    const bool isRevised = now == revised;
    ASSERT_TRUE(isOld || isRevised) << "kill " << kill << ": installed path holds neither font";
    EXPECT_EQ(modeOf(folders.installed()), UpdateFolders::kOldPermissions) << "kill " << kill;
    (isOld ? sawOld : sawRevised)++;
    const std::string fontName = fixtures::fontFileName("Reg");
    for (const std::string& entry : namesIn(folders.fontDir())) {
      if (entry == fontName) continue;
      // Without extended attributes a sibling's "._" companion may be left as well.
      const bool companion = entry.rfind("._", 0) == 0;
      const std::string name = companion ? entry.substr(2) : entry;
      const bool backup = !companion && name == "." + fontName + FontReplacement::kOldSuffix;
      EXPECT_TRUE(backup || name == "." + fontName + FontReplacement::kNewSuffix ||
                  name == "." + fontName + FontReplacement::kOldSuffix)
          << "kill " << kill << ": " << entry;
      if (backup) {
        EXPECT_EQ(bytesAt(folders.fontDir() + "/" + name), oldBytes) << "kill " << kill;
      }
    }
    // At most one file of ours is left, beside the font or in the temporary folder ...
    size_t ours = namesIn(folders.tempDir()).size();
    for (const std::string& entry : namesIn(folders.fontDir())) ours += entry != fontName ? 1 : 0;
    EXPECT_LE(ours, 1u) << "kill " << kill;
    // ... and the next run removes it, whether it revises the font (still the old one) or
    // refuses it (already revised).
    const pid_t next = startUpdate(folders);
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), isOld ? UPDATE_SUCCESS : UPDATE_ERR_READ_FONT) << "kill " << kill;
    EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fontName}) << "kill " << kill;
    EXPECT_TRUE(namesIn(folders.tempDir()).empty()) << "kill " << kill;
    EXPECT_EQ(bytesAt(folders.installed()), revised) << "kill " << kill;
  }
  std::cout << "after " << kKills << " kills: old font " << sawOld << " times, revised font " << sawRevised
            << " times\n";
}

// A power cut keeps only what was synced. On FAT the directory entry a rename gives a file
// is written with that file, not with its folder: after the rename onto the font's name (and
// the swap's other name), the files now at the names are synced as well as the folder, before
// the backup is removed and the font reported revised; likewise after the old font is put
// back. Else the name can still hold the clusters of the file that left it, freed once its
// last copy goes.
TEST(PowerLoss, FilesAtTheRenamedNamesAreSyncedBeforeAnythingReliesOnThem) {
  struct Setting {
    const char* name;
    bool exchange;
    bool unnamedFiles;
    bool links;
  };
  const Setting settings[] = {
      {"exchange", true, true, true},
      {"exchange, no unnamed files", true, false, true},
      {"no exchange", false, true, true},
      {"no exchange, no links (vfat)", false, false, false},
  };
  const Capabilities here = fixtureCapabilities();
  for (const Setting& s : settings)
    for (const bool verified : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + (verified ? ", verified" : ", not verified"));
      const bool exchange = here.exchange && s.exchange && s.links;
      UpdateFolders folders;
      FaultyFileSystem fs(platform::systemFileSystem(), folders.tempDir());
      if (!s.exchange) fs.refuseExchange();
      if (!s.unnamedFiles) fs.refuseUnnamedFiles();
      if (!s.links) fs.refuseLinks(EPERM);
      const Layout layout{folders.installed(), folders.fontDir(), folders.tempDir(), folders.diffPath()};
      std::vector<Step> steps = kBuildSteps;
      const std::vector<Step> replacement =
          replacementSteps({here.unnamedFiles && s.unnamedFiles, here.exchange && s.exchange}, !s.links);
      steps.insert(steps.end(), replacement.begin(), replacement.end());
      if (!verified) {
        ASSERT_TRUE(failVerification(fs, steps));
      }
      FakeSystem system;
      OpenTypeManager manager(fs, &folders.lookup, system);
      ASSERT_EQ(manager.updateOpenTypeDiff(folders.target(), nullptr, nullptr, 1, 0),
                verified ? UPDATE_SUCCESS : UPDATE_ERR_WRITE_FONT);
      std::vector<std::string> calls;
      for (const Call& call : fs.calls()) calls.push_back(call.op + std::string(" ") + roleOf(layout, call.path));
      const auto find = [&](const std::string& call, size_t from) {
        return static_cast<size_t>(std::find(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), call) -
                                   calls.begin());
      };
      const std::string fresh = here.unnamedFiles && s.unnamedFiles ? "unnamed" : "new";
      const std::string backup = exchange ? "new" : "old";
      size_t renamed = find(exchange ? "exchangeAt new->installed" : "renameAt new->installed", 0);
      ASSERT_LT(renamed, calls.size());
      // The revision at the name and, after a swap, the old font (held as "installed") at the
      // backup's name; put back, the backup at the name (a copy where links are refused) and
      // after a swap the revision at the backup's name.
      std::vector<std::string> due = {"dir", fresh};
      if (exchange) due.push_back("installed");
      size_t relied = find("removeAt " + backup, renamed);
      if (!verified) {
        renamed = find((exchange ? "exchangeAt " : "renameAt ") + backup + "->installed", renamed + 1);
        ASSERT_LT(renamed, calls.size());
        due = {"dir", s.links ? "installed" : "old"};
        if (exchange) due.push_back(fresh);
        relied = calls.size();
      }
      for (const std::string& synced : due) EXPECT_LT(find("syncHandle " + synced, renamed), relied) << synced;
    }
}

}  // namespace
}  // namespace update_test
