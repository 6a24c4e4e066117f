// updateOpenTypeDiff end to end on the real disk: the fixture font revised in place by its
// diff, every result of the update, and faults injected into every file-system call.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include "update/FontReplacement.h"
#include "opentype/OpenTypeManager.h"
#include "platform/AppleDouble.h"
#include "platform/ByteReader.h"
#include "platform/LinuxFileSystem.h"
#include "tests/fixtures/ProgressRecorder.h"
#include "tests/update/FaultCases.h"
#include "tests/update/FaultyFileSystem.h"
#include "tests/update/UpdateTestFonts.h"
#include "tests/update/UpdateTestSupport.h"

namespace update_test {
namespace {

using fixtures::ProgressRecorder;

std::vector<uint8_t> readBytes(const std::string& path) {
  return platform::systemFileSystem().readFile(path).value_or(std::vector<uint8_t>{});
}

uint32_t wordSum(const std::vector<uint8_t>& b) {
  uint32_t sum = 0;
  platform::ByteReader r(b);
  for (uint32_t w = 0; r.readU32(&w);) sum += w;
  return sum;
}

// The name table's record with these ids: its offset in the font, or 0.
size_t nameRecordAt(const std::vector<uint8_t>& font, uint16_t platformId, uint16_t nameId) {
  for (const fixtures::SfntTable& t : fixtures::readDirectory(font)) {
    if (t.tag != "name") continue;
    platform::ByteReader r(font);
    uint16_t count = 0;
    if (!r.seek(t.offset + 2) || !r.readU16(&count)) return 0;
    for (size_t k = 0; k < count; ++k) {
      const size_t at = t.offset + 6 + 12 * k;
      uint16_t p = 0, id = 0;
      if (r.seek(at) && r.readU16(&p) && r.seek(at + 6) && r.readU16(&id) && p == platformId && id == nameId)
        return at;
    }
  }
  return 0;
}

// File offset of the string of that record.
size_t nameStringAt(const std::vector<uint8_t>& font, size_t record) {
  for (const fixtures::SfntTable& t : fixtures::readDirectory(font)) {
    if (t.tag != "name") continue;
    platform::ByteReader r(font);
    uint16_t storage = 0, offset = 0;
    if (r.seek(t.offset + 4) && r.readU16(&storage) && r.seek(record + 10) && r.readU16(&offset))
      return t.offset + storage + offset;
  }
  return 0;
}

// One update as the update thread runs it, through the fault-injecting file system.
struct UpdateRun {
  explicit UpdateRun(UpdateFolders& folders) : folders(folders), fs(platform::systemFileSystem(), folders.tempDir()) {
    system.randoms = {5};
  }
  UpdateResult update(const FontInfo& target, int32_t total = 1, int32_t index = 0) {
    OpenTypeManager manager(fs, &folders.lookup, system);
    return manager.updateOpenTypeDiff(target, ProgressRecorder::callback, &progress, total, index);
  }
  UpdateResult update() { return update(folders.target()); }

  UpdateFolders& folders;
  FaultyFileSystem fs;
  FakeSystem system;
  ProgressRecorder progress;
};

// The revised font of a clean run, shared by the tests that compare against it.
const std::vector<uint8_t>& revisedReference() {
  static const std::vector<uint8_t> bytes = [] {
    UpdateFolders folders;
    UpdateRun run(folders);
    EXPECT_EQ(run.update(), UPDATE_SUCCESS);
    return readBytes(folders.installed());
  }();
  return bytes;
}

// The licensee's own "._" companion of the installed font, as a Mac writes it (other codes,
// a resource fork): the revised font keeps it, with our codes, and a revision that does not
// verify leaves it as it was; root revising another user's font gives its companion that
// user too, and leaves nothing of its own beside it.
void expectLicenseesCompanionKept(UpdateFolders& folders) {
  constexpr uid_t kNobody = 65534;
  const std::string name = fixtures::fontFileName("Reg");
  std::vector<uint8_t> mac = platform::appledouble::makeCompanionRecord(0x4C57464E, 0x41535044);
  mac.resize(4096 + 64, 0xA5);
  platform::ByteWriter(mac).putU32(34, 3760);  // the Finder info entry's length
  platform::ByteWriter(mac).putU32(42, 4096);  // the resource fork's offset
  platform::ByteWriter(mac).putU32(46, 64);    // and length
  std::vector<uint8_t> revisedMac = mac;
  ASSERT_TRUE(platform::appledouble::writeCodes(revisedMac, FontReplacement::kFileType, FontReplacement::kFileCreator));
  for (const auto& [verifies, owner] : {std::pair{true, ::geteuid()}, std::pair{false, ::geteuid()},
                                        std::pair{true, kNobody}, std::pair{false, kNobody}}) {
    SCOPED_TRACE(std::string(verifies ? "verified" : "not verified") + ", owner " + std::to_string(owner));
    if (owner != ::geteuid() && ::geteuid() != 0) continue;
    folders.resetInstalled();
    ASSERT_TRUE(fixtures::writeFile(folders.fontDir() + "/._" + name, mac));
    for (const std::string& file : {folders.installed(), folders.fontDir() + "/._" + name})
      ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
    UpdateRun withCompanion(folders);
    // What landed is changed as the verification opens it (the second open of the name).
    if (!verifies)
      withCompanion.fs.beforeCall("openFileAt", "/" + name, [&] {
        const std::string installed = folders.installed();
        std::vector<uint8_t> landed = readBytes(installed);
        landed[landed.size() / 2] ^= 1;
        ASSERT_TRUE(platform::systemFileSystem().writeFile(installed, landed, platform::WriteMode::Replace));
      }, 2);
    EXPECT_EQ(withCompanion.update(), verifies ? UPDATE_SUCCESS : UPDATE_ERR_WRITE_FONT);
    EXPECT_EQ(allNamesIn(folders.fontDir()), (std::set<std::string>{name, "._" + name}));
    EXPECT_EQ(readBytes(folders.fontDir() + "/._" + name), verifies ? revisedMac : mac);
    EXPECT_EQ(readBytes(folders.installed()), verifies ? revisedReference() : folders.oldBytes);
    struct stat st {};
    ASSERT_EQ(::lstat((folders.fontDir() + "/._" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
  }
}

// No byte written anywhere and nothing made beside the font (an empty temporary file made
// and removed again is no write).
bool nothingWritten(const UpdateRun& run) {
  for (const Call& call : run.fs.calls()) {
    for (const char* op : {"writeFile", "copyContents", "linkFileAt", "linkAt", "renameAt", "exchangeAt"})
      if (call.op == op) return false;
    if (call.op == "createFileAt" && call.path.rfind(run.folders.fontDir(), 0) == 0) return false;
  }
  return true;
}

// The update run by a child process as another user (the caller is root): its result, or
// -1 when the child could not become that user or did not end normally.
int updateAsUser(UpdateFolders& folders, uid_t user) {
  constexpr int kNoUser = 100;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(kNoUser);
    UpdateRun run(folders);
    ::_exit(static_cast<int>(run.update()));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == kNoUser)
    return -1;
  return WEXITSTATUS(status);
}

class Update : public ::testing::Test {
 protected:
  void expectUntouched() {
    EXPECT_EQ(readBytes(folders.installed()), folders.oldBytes);
    EXPECT_EQ(modeOf(folders.installed()), UpdateFolders::kOldPermissions);
    EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
    EXPECT_TRUE(namesIn(folders.tempDir()).empty());
  }
  UpdateFolders folders;
};

TEST_F(Update, RevisesInPlaceWithCodesPermissionsAndNoTemporaryFileLeft) {
  UpdateRun run(folders);
  ASSERT_EQ(run.update(), UPDATE_SUCCESS);
  const std::vector<uint8_t> revised = readBytes(folders.installed());
  EXPECT_EQ(fixtures::fontRevision(revised), fixtures::kNewFontRevision);
  EXPECT_EQ(wordSum(revised), 0xB1B0AFBAu);
  EXPECT_EQ(modeOf(folders.installed()), UpdateFolders::kOldPermissions);
  EXPECT_EQ(run.fs.typeAndCreator(folders.installed()), std::make_pair(FontReplacement::kFileType, FontReplacement::kFileCreator));
  EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
  EXPECT_TRUE(namesIn(folders.tempDir()).empty());
  // The temporary file was "125" (time 12, random 5).
  bool wroteTemp = false;
  for (const Call& call : run.fs.calls()) wroteTemp |= call.op == "writeFile" && call.path == folders.tempDir() + "/125";
  EXPECT_TRUE(wroteTemp);
  EXPECT_EQ(run.progress.steps(), (std::vector<int32_t>{10, 20, 30, 40, 55, 65, 75, 90, 100}));
  const fixtures::ProgressReport& last = run.progress.reports.back();
  EXPECT_EQ(last.overall, 100);
  EXPECT_EQ(last.first, folders.installed() + "の改訂をしています。");
  EXPECT_EQ(last.second, "VT-KoruminaTQzw5-Reg.paのファイルをテンポラリフォルダからファイルをコピーしています。");
  EXPECT_EQ(run.system.pauses.size(), 4u);
}

// Judges we did not write, on the file as it landed in place: fontTools reads it back with
// its checksums checked, and OTS accepts it.
TEST_F(Update, RevisedFontPassesFontToolsAndOts) {
  UpdateRun run(folders);
  ASSERT_EQ(run.update(), UPDATE_SUCCESS);
  const std::string fontTools = fixtures::python() +
                                " -c \"import sys; from fontTools.ttLib import TTFont; "
                                "f = TTFont(sys.argv[1], checkChecksums=2); [f[t] for t in f.keys()]\" " +
                                folders.installed();
  EXPECT_EQ(std::system(fontTools.c_str()), 0);
  const std::string ots = "ots-sanitize " + folders.installed() + " " + folders.root.at("sanitized.otf") + " >/dev/null";
  EXPECT_EQ(std::system(ots.c_str()), 0);
}

TEST_F(Update, ProgressOfTheLastOfThreeFonts) {
  UpdateRun run(folders);
  ASSERT_EQ(run.update(folders.target(), 3, 2), UPDATE_SUCCESS);
  std::vector<int32_t> overall;
  for (const auto& r : run.progress.reports) overall.push_back(r.overall);
  EXPECT_EQ(overall, (std::vector<int32_t>{69, 72, 76, 79, 84, 87, 91, 96, 99}));
}

TEST_F(Update, StopAtTheLastStepLeavesTheFontAndNoTemporaryFile) {
  UpdateRun run(folders);
  run.progress.stopAtStep = 100;
  EXPECT_EQ(run.update(), UPDATE_ABORTED);
  expectUntouched();
}

TEST_F(Update, FontThatMayNotBeDeletedIsLeftAlone) {
  UpdateRun run(folders);
  run.fs.refuseDeletion(folders.installed());
  EXPECT_EQ(run.update(), UPDATE_ERR_ACCESS);
  expectUntouched();
}

// The same through the real checks: a user who may read the font but not write its folder.
TEST_F(Update, FontInAFolderTheUserMayNotWriteIsLeftAlone) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(folders.root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folders.fontDir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folders.installed().c_str(), 0644), 0);
  ASSERT_EQ(::chown(folders.tempDir().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(updateAsUser(folders, kNobody), UPDATE_ERR_ACCESS);
  EXPECT_EQ(readBytes(folders.installed()), folders.oldBytes);
  EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
  EXPECT_TRUE(namesIn(folders.tempDir()).empty());
}

// A folder the user may write holding another user's font: the font may be replaced, but
// protected hard links (the kernel's default) refuse the backup link, so a copy is kept.
TEST_F(Update, AnotherUsersFontInAFolderTheUserMayWriteIsRevised) {
  constexpr uid_t kOwner = 65534;
  constexpr uid_t kUser = 12345;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const std::vector<uint8_t> protectedLinks = readBytes("/proc/sys/fs/protected_hardlinks");
  if (protectedLinks.empty() || protectedLinks[0] != '1') GTEST_SKIP() << "hard links are not protected here";
  ASSERT_EQ(::chmod(folders.root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folders.fontDir().c_str(), 0777), 0);
  ASSERT_EQ(::chown(folders.installed().c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(folders.installed().c_str(), 0644), 0);
  ASSERT_EQ(::chown(folders.tempDir().c_str(), kUser, kUser), 0);
  EXPECT_EQ(updateAsUser(folders, kUser), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(folders.installed()), revisedReference());
  EXPECT_EQ(modeOf(folders.installed()), 0644u);
  EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
  EXPECT_TRUE(namesIn(folders.tempDir()).empty());
}

// A user's own font that its permissions keep from being written (the folder may be): the
// revised file gets the same permissions and its codes, whatever the order they are set in.
TEST_F(Update, AUsersReadOnlyFontIsRevisedWithItsPermissions) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const uint32_t mode : {0644u, 0444u, 0400u, 0440u}) {
    SCOPED_TRACE(mode);
    folders.resetInstalled();
    ASSERT_EQ(::chmod(folders.root.path().c_str(), 0755), 0);
    for (const std::string& item : {folders.fontDir(), folders.installed(), folders.tempDir()})
      ASSERT_EQ(::chown(item.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(folders.installed().c_str(), mode), 0);
    EXPECT_EQ(updateAsUser(folders, kNobody), UPDATE_SUCCESS);
    EXPECT_EQ(readBytes(folders.installed()), revisedReference());
    EXPECT_EQ(modeOf(folders.installed()), mode);
    EXPECT_EQ(UpdateRun(folders).fs.typeAndCreator(folders.installed()),
              std::make_pair(FontReplacement::kFileType, FontReplacement::kFileCreator));
    EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
    EXPECT_TRUE(namesIn(folders.tempDir()).empty());
  }
}

// An ACL in the kernel's layout: version 2, then (tag, permissions, id) entries.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint32_t kAnyId = 0xFFFFFFFF;
std::vector<uint8_t> posixAcl(std::initializer_list<AclEntry> entries) {
  std::vector<uint8_t> acl = {2, 0, 0, 0};
  for (const AclEntry& e : entries) {
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<uint8_t>(e.tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<uint8_t>(e.perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<uint8_t>(e.id >> (8 * i)));
  }
  return acl;
}

// Root revising another user's font: the revised file keeps the owner and group, the other
// extended attributes and the POSIX ACL (here as the system.posix_acl_access attribute
// itself), and gets the permission bits only: no set-user-id or set-group-id bit survives.
TEST_F(Update, RootKeepsOwnerGroupAttributesAndAclAndDropsSetIdBits) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the font another owner";
  const std::string font = folders.installed();
  ASSERT_EQ(::chown(font.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(font.c_str(), 06777), 0);
  const std::string comment = "licensee's note";
  if (::setxattr(font.c_str(), "user.note", comment.data(), comment.size(), 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  // Owner rwx, user 12345 r, owning group rwx, mask rwx, others rwx (as mode 0777 says).
  const std::vector<uint8_t> acl = posixAcl({{0x01, 7, kAnyId}, {0x02, 4, 12345}, {0x04, 7, kAnyId}, {0x10, 7, kAnyId},
                                             {0x20, 7, kAnyId}});
  const bool withAcl = ::setxattr(font.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

  UpdateRun run(folders);
  ASSERT_EQ(run.update(), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(font), revisedReference());
  struct stat st {};
  ASSERT_EQ(::lstat(font.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  char note[64] = {};
  EXPECT_EQ(::getxattr(font.c_str(), "user.note", note, sizeof note), static_cast<ssize_t>(comment.size()));
  EXPECT_EQ(std::string(note), comment);
  if (withAcl) {
    std::vector<uint8_t> now(acl.size() + 16);
    const ssize_t n = ::getxattr(font.c_str(), "system.posix_acl_access", now.data(), now.size());
    ASSERT_GT(n, 0);
    now.resize(static_cast<size_t>(n));
    EXPECT_EQ(now, acl);
  }
  EXPECT_EQ(run.fs.typeAndCreator(font), std::make_pair(FontReplacement::kFileType, FontReplacement::kFileCreator));
}

// A font without an ACL in a folder whose default ACL grants another user access: the
// revised file, new in that folder, would inherit it; it keeps the old file's (none).
TEST_F(Update, AFontWithoutAclGetsNoneFromItsFoldersDefault) {
  const std::string font = folders.installed();
  ASSERT_EQ(::chmod(font.c_str(), 0640), 0);
  const std::vector<uint8_t> inherited =
      posixAcl({{0x01, 7, kAnyId}, {0x02, 7, 12345}, {0x04, 7, kAnyId}, {0x10, 7, kAnyId}, {0x20, 0, kAnyId}});
  if (::setxattr(folders.fontDir().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX ACLs here";
  UpdateRun run(folders);
  ASSERT_EQ(run.update(), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(font), revisedReference());
  EXPECT_EQ(::getxattr(font.c_str(), "system.posix_acl_access", nullptr, 0), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(modeOf(font), 0640u);
}

TEST_F(Update, TemporaryFileThatMayNotBeDeletedTurnsSuccessIntoDeleteTemp) {
  UpdateRun run(folders);
  run.fs.refuseDeletion(folders.tempDir() + "/125");
  EXPECT_EQ(run.update(), UPDATE_ERR_DELETE_TEMP);
  EXPECT_EQ(readBytes(folders.installed()), revisedReference());
}

TEST_F(Update, FontWithoutWindowsSerialIsRefusedBeforeAnythingIsWritten) {
  std::vector<uint8_t> font = folders.oldBytes;
  const size_t record = nameRecordAt(font, 3, 13);
  ASSERT_NE(record, 0u);
  platform::ByteWriter(font).putU16(record + 6, 256);
  folders.resetInstalled(&font);
  UpdateRun run(folders);
  EXPECT_EQ(run.update(), UPDATE_ERR_READ_FONT);
  EXPECT_EQ(run.progress.steps(), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_TRUE(nothingWritten(run));
  EXPECT_EQ(readBytes(folders.installed()), font);
}

TEST_F(Update, NoUpdateSourceOrSourceWithoutPath) {
  {
    UpdateRun run(folders);
    FontInfo target = folders.target();
    target.setNumber(FontInfo::kVersion, fixtures::kNewFontRevision);
    EXPECT_EQ(run.update(target), UPDATE_ERR_READ_FONT);
    EXPECT_TRUE(nothingWritten(run));
  }
  {
    FontInfo noPath;
    noPath.setString(FontInfo::kFontFile, fixtures::fontFileName("Reg"));
    noPath.setString(FontInfo::kFontName, fixtures::fullName("Reg"));
    noPath.setNumber(FontInfo::kVersion, fixtures::kOldFontRevision);
    folders.lookup.sources[0] = noPath;
    UpdateRun run(folders);
    EXPECT_EQ(run.update(), UPDATE_ERR_READ_FONT);
    EXPECT_TRUE(nothingWritten(run));
  }
  expectUntouched();
}

TEST_F(Update, UnreadableDiffEndsWithReadDiffAndNoTemporaryFile) {
  ASSERT_EQ(::unlink(folders.diffPath().c_str()), 0);
  UpdateRun run(folders);
  EXPECT_EQ(run.update(), UPDATE_ERR_READ_DIFF);
  expectUntouched();
}

// Between scan and update the file may have been replaced: by the already revised font, by
// another weight under this name, or by a font the diff would still fit but that is not the
// source's (another version, another full name). Each is refused before anything is written.
TEST_F(Update, FontChangedSinceTheScanIsRefused) {
  std::vector<uint8_t> medium = fixtures::readFile(fixtures::oldFont("Med")).value_or(std::vector<uint8_t>{});
  std::vector<uint8_t> revised = revisedReference();
  std::vector<uint8_t> otherVersion = folders.oldBytes;
  for (const fixtures::SfntTable& t : fixtures::readDirectory(otherVersion))
    if (t.tag == "head") platform::ByteWriter(otherVersion).putU32(t.offset + 4, 0x00010CCD);
  std::vector<uint8_t> otherName = folders.oldBytes;
  const size_t fullName = nameStringAt(otherName, nameRecordAt(otherName, 1, 4));
  ASSERT_NE(fullName, 0u);
  otherName[fullName] = 'W';  // "WT-KoruminaTQzw5-Reg"
  for (std::vector<uint8_t>* replaced : {&revised, &medium, &otherVersion, &otherName}) {
    folders.resetInstalled(replaced);
    UpdateRun run(folders);
    EXPECT_EQ(run.update(), UPDATE_ERR_READ_FONT);
    EXPECT_TRUE(nothingWritten(run));
    EXPECT_EQ(readBytes(folders.installed()), *replaced);
  }
}

// The diff at the source's path may have been replaced since the inventory took its header
// (the package upgraded under the run): by another weight's diff, or by the next release's,
// which revises another version. The font was identified for the header taken, so neither is
// applied to it; without a manifest beside the diff nothing else would tell.
TEST_F(Update, DiffReplacedSinceTheInventoryIsRefused) {
  const auto fontOf = [](const std::string& path) {
    return fixtures::readFile(path).value_or(std::vector<uint8_t>{});
  };
  const std::vector<uint8_t> newReg = fontOf(fixtures::newFont("Reg"));
  std::vector<uint8_t> nextRelease = newReg;
  for (const fixtures::SfntTable& t : fixtures::readDirectory(nextRelease))
    if (t.tag == "head") platform::ByteWriter(nextRelease).putU32(t.offset + 4, 0x00013333);
  const std::vector<uint8_t> replacements[] = {
      fixtures::diffBetween(fontOf(fixtures::oldFont("Med")), fontOf(fixtures::newFont("Med")), fixtures::fullName("Med"))
          .build(),
      fixtures::diffBetween(newReg, nextRelease, fixtures::fullName("Reg")).build(),
  };
  for (const std::vector<uint8_t>& diff : replacements) {
    folders.resetInstalled();
    ASSERT_TRUE(fixtures::writeFile(folders.diffPath(), diff));
    UpdateRun run(folders);
    EXPECT_EQ(run.update(), UPDATE_ERR_READ_DIFF);
    expectUntouched();
  }
}

// In a resources folder that another user may change, a FIFO may stand at the diff's name by
// the update, its writer held open and never writing: the diff is refused, not waited for.
// A link to the diff file, as a foundry's own folder may hold, still serves.
TEST_F(Update, DiffThatIsNoLongerAFileIsRefusedWithoutBlocking) {
  ASSERT_EQ(::unlink(folders.diffPath().c_str()), 0);
  ASSERT_EQ(::mkfifo(folders.diffPath().c_str(), 0644), 0);
  const int writer = ::open(folders.diffPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  {
    UpdateRun run(folders);
    EXPECT_EQ(run.update(), UPDATE_ERR_READ_DIFF);
  }
  ::close(writer);
  expectUntouched();
  ASSERT_EQ(::unlink(folders.diffPath().c_str()), 0);
  folders.root.writeFile("diff-file", folders.diffBytes);
  ASSERT_EQ(::symlink(folders.root.at("diff-file").c_str(), folders.diffPath().c_str()), 0);
  UpdateRun run(folders);
  EXPECT_EQ(run.update(), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(folders.installed()), revisedReference());
}

// The file the scan resolved may since have become something that is no font file: a FIFO
// that nobody writes, a link to a device. Neither blocks the update or is read forever.
TEST_F(Update, TargetThatIsNoLongerAFileIsRefusedWithoutBlocking) {
  ASSERT_EQ(::unlink(folders.installed().c_str()), 0);
  ASSERT_EQ(::mkfifo(folders.installed().c_str(), 0644), 0);
  {
    UpdateRun run(folders);
    EXPECT_EQ(run.update(), UPDATE_ERR_READ_FONT);
    EXPECT_TRUE(nothingWritten(run));
    EXPECT_EQ(run.progress.steps(), (std::vector<int32_t>{10, 20, 30}));
  }
  ASSERT_EQ(::unlink(folders.installed().c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", folders.installed().c_str()), 0);
  {
    UpdateRun run(folders);
    EXPECT_EQ(run.update(), UPDATE_ERR_READ_FONT);
    EXPECT_TRUE(nothingWritten(run));
  }
  EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});
  EXPECT_TRUE(namesIn(folders.tempDir()).empty());
}

// The scan found the font in one folder; by the update another is at that path (the first
// renamed away and another put there, or a file system mounted over it): the font in it is
// not revised, even a genuine copy, nor the one in the folder moved away; in the folder the
// scan found, it is.
TEST_F(Update, OnlyTheFolderTheScanFoundIsRevisedIn) {
  struct stat scanned {};
  ASSERT_EQ(::stat(folders.fontDir().c_str(), &scanned), 0);
  FontInfo target = folders.target();
  target.setString(FontInfo::kFolderId, FontInfo::folderId(scanned.st_dev, scanned.st_ino));
  ASSERT_EQ(::rename(folders.fontDir().c_str(), folders.root.at("moved").c_str()), 0);
  ASSERT_TRUE(folders.root.makeDirectory("fonts"));
  folders.resetInstalled();
  {
    UpdateRun run(folders);
    EXPECT_EQ(run.update(target), UPDATE_ERR_READ_FONT);
  }
  EXPECT_EQ(readBytes(folders.installed()), folders.oldBytes);
  EXPECT_EQ(readBytes(folders.root.at("moved/" + fixtures::fontFileName("Reg"))), folders.oldBytes);
  EXPECT_EQ(namesIn(folders.fontDir()), std::set<std::string>{fixtures::fontFileName("Reg")});

  ASSERT_EQ(::rename(folders.fontDir().c_str(), folders.root.at("other").c_str()), 0);
  ASSERT_EQ(::rename(folders.root.at("moved").c_str(), folders.fontDir().c_str()), 0);
  UpdateRun run(folders);
  EXPECT_EQ(run.update(target), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(folders.installed()), revisedReference());
}

// A target found through a link: the file it resolves to is revised, the link stays a
// link, and the user is shown the path the scan found.
TEST_F(Update, TargetReachedThroughALinkRevisesTheRealFile) {
  ASSERT_TRUE(folders.root.makeSymlink(folders.fontDir(), "linked"));
  const std::string shown = folders.root.at("linked/" + fixtures::fontFileName("Reg"));
  FontInfo target;
  target.setString(FontInfo::kFullPath, shown);
  target.setString(FontInfo::kRealPath, folders.installed());
  target.setNumber(FontInfo::kVersion, fixtures::kOldFontRevision);
  UpdateRun run(folders);
  ASSERT_EQ(run.update(target), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(folders.installed()), revisedReference());
  EXPECT_TRUE(run.fs.attributesOfItemAtPath(folders.root.at("linked"))->isSymlink);
  for (const auto& report : run.progress.reports) EXPECT_EQ(report.first, shown + "の改訂をしています。");
}

TEST_F(Update, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  ASSERT_TRUE(folders.root.writeFile("victim", std::string("victim")));
  ASSERT_TRUE(folders.root.makeSymlink(folders.root.at("victim"), "tmp/125"));
  UpdateRun run(folders);
  run.system.randoms = {5, 6};
  EXPECT_EQ(run.update(), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(folders.root.at("victim")), std::vector<uint8_t>({'v', 'i', 'c', 't', 'i', 'm'}));
  EXPECT_EQ(namesIn(folders.tempDir()), std::set<std::string>{"125"});
  EXPECT_TRUE(run.fs.attributesOfItemAtPath(folders.tempDir() + "/125")->isSymlink);
  EXPECT_EQ(readBytes(folders.installed()), revisedReference());
}

// A companion found beside the font on a volume with extended attributes (copied there
// from a Mac's disk) goes with the font too: the codes go into the attribute and the
// companion both.
TEST_F(Update, CompanionOnAVolumeWithExtendedAttributesIsKept) {
  ASSERT_EQ(::lsetxattr(folders.installed().c_str(), "user.probe", "1", 1, 0), 0);
  ASSERT_EQ(::lremovexattr(folders.installed().c_str(), "user.probe"), 0);
  expectLicenseesCompanionKept(folders);
}

// On a volume without extended attributes (ramfs here, as vfat or some NFS mounts) the codes
// go into the "._" companion, which follows the new file onto the installed name.
TEST_F(Update, WithoutExtendedAttributesTheCodesGoIntoTheCompanionFile) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", folders.fontDir().c_str(), "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a ramfs here";
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{folders.fontDir()};
  folders.resetInstalled();
  ASSERT_NE(::lsetxattr(folders.installed().c_str(), "user.probe", "1", 1, 0), 0);
  ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP);

  UpdateRun run(folders);
  ASSERT_EQ(run.update(), UPDATE_SUCCESS);
  EXPECT_EQ(readBytes(folders.installed()), revisedReference());
  EXPECT_EQ(modeOf(folders.installed()), UpdateFolders::kOldPermissions);
  const std::string name = fixtures::fontFileName("Reg");
  EXPECT_EQ(allNamesIn(folders.fontDir()), (std::set<std::string>{name, "._" + name}));
  EXPECT_EQ(run.fs.typeAndCreator(folders.installed()),
            std::make_pair(FontReplacement::kFileType, FontReplacement::kFileCreator));
  const std::vector<uint8_t> companion = readBytes(folders.fontDir() + "/._" + name);
  ASSERT_EQ(companion.size(), 82u);
  EXPECT_EQ(std::string(companion.begin() + 50, companion.begin() + 58), "sfntATMC");

  // The licensee's own companion holds the font's extended attributes here.
  expectLicenseesCompanionKept(folders);

  // A replacement that fails after the codes were set leaves no companion of the new file.
  folders.resetInstalled();
  UpdateRun failing(folders);
  std::vector<Step> steps = kBuildSteps;
  const std::vector<Step> replacement = replacementSteps(probe(folders.fontDir()));
  steps.insert(steps.end(), replacement.begin(), replacement.end());
  const auto sync = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return std::string(s.op) == "syncHandle"; });
  failing.fs.failAt(FaultyFileSystem::Mode::Once, static_cast<size_t>(sync - steps.begin()), EIO);  // the new file's
  EXPECT_EQ(failing.update(), UPDATE_ERR_COPY_FONT);
  EXPECT_EQ(allNamesIn(folders.fontDir()), (std::set<std::string>{name, "._" + name}));
  EXPECT_EQ(readBytes(folders.installed()), folders.oldBytes);
}

// Every file-system call of one update, in order, and the result when that call alone fails.
std::vector<Step> updateSteps() {
  std::vector<Step> steps = kBuildSteps;
  const std::vector<Step> replacement = replacementSteps(fixtureCapabilities());
  steps.insert(steps.end(), replacement.begin(), replacement.end());
  return steps;
}

Layout layoutOf(const UpdateFolders& folders) {
  return {folders.installed(), folders.fontDir(), folders.tempDir(), folders.diffPath()};
}

TEST_F(Update, CallsAreTheDocumentedSteps) {
  UpdateRun run(folders);
  ASSERT_EQ(run.update(), UPDATE_SUCCESS);
  expectCallsAre(layoutOf(folders), run.fs.calls(), updateSteps());
}

class UpdateFault : public ::testing::TestWithParam<FaultParam> {};

TEST_P(UpdateFault, LeavesOldOrVerifiedRevisedFont) {
  const auto [mode, call, err] = GetParam();
  const std::vector<uint8_t>& revised = revisedReference();
  UpdateFolders folders;
  UpdateRun run(folders);
  run.fs.failAt(mode, call, err);
  const UpdateResult result = run.update();
  const bool from = mode == FaultyFileSystem::Mode::From;
  if (!from) {
    EXPECT_EQ(result, updateSteps()[call].whenItFails) << updateResultName(result);
  }
  expectSafeOutcome(layoutOf(folders), result, from, folders.oldBytes, revised, UpdateFolders::kOldPermissions);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, UpdateFault, everyFault(updateSteps().size()),
                         [](const auto& info) { return faultName(info.param, updateSteps()); });

// Memory running out inside any call of the update is answered, never thrown, and leaves
// the old font or the revised one at the name (a revised one that was verified where the
// answer is success).
TEST(UpdateNoMemory, InEveryCallIsAnsweredAndLeavesOldOrRevisedFont) {
  const std::vector<uint8_t>& revised = revisedReference();
  for (size_t call = 0; call < updateSteps().size(); ++call) {
    SCOPED_TRACE(std::string("memory runs out in call ") + std::to_string(call) + " (" + updateSteps()[call].op + ")");
    UpdateFolders folders;
    UpdateRun run(folders);
    run.fs.runOutOfMemoryAt(call);
    UpdateResult result = UPDATE_SUCCESS;
    EXPECT_NO_THROW(result = run.update());
    EXPECT_NE(result, UPDATE_SUCCESS);
    // Leftovers of a run cut short are allowed: a later run removes them.
    expectSafeOutcome(layoutOf(folders), result, true, folders.oldBytes, revised, UpdateFolders::kOldPermissions);
  }
}

}  // namespace
}  // namespace update_test
