/*
 * Exercises the read side of LinuxFileSystem against the real kernel: listing folders, reading
 * files whole, following links, finding resources and describing mounts. Most tests build a small
 * tree in a TempDir of their own, call a LinuxFileSystem on it and compare the answer, reading
 * lastError() straight after a call that fails. Reads that could block run in a forked child or
 * against a timed writer thread. Mount rules are tested through a subclass that supplies a fixed
 * mount table, while one test checks only general properties of the machine's real mounts. The
 * last test calls the component-by-component folder walk directly.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/LinuxFileSystem.h"
#include "platform/LinuxSupport.h"
#include "platform/MountInfo.h"
#include "tests/support/TempDir.h"

namespace {

using platform::DirEntry;
using platform::EntryType;
using platform::LinuxFileSystem;
using test_support::TempDir;

// A folder's entries come back in no promised order, so they are turned into pairs that sort by
// name before being compared with a fixed list.
std::vector<std::pair<std::string, EntryType>> sorted(const std::vector<DirEntry>& entries) {
  std::vector<std::pair<std::string, EntryType>> out;
  for (const DirEntry& e : entries) out.emplace_back(e.name, e.type);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LinuxFileSystemRead, ListsOneLevelWithEntryTypes) {
  TempDir dir;
  ASSERT_TRUE(dir.writeFile("a/file.otf", "x"));
  ASSERT_TRUE(dir.writeFile("a/.hidden", "x"));
  // Only "sub" may appear in the listing of "a"; "deeper" lies one level further down and would
  // show up if the listing descended.
  ASSERT_TRUE(dir.makeDirectory("a/sub/deeper"));
  // The link points at a regular file, yet Symlink is expected below: the entry's own type is
  // reported, not its target's.
  ASSERT_TRUE(dir.makeSymlink("file.otf", "a/link"));
  ASSERT_EQ(::mkfifo(dir.at("a/fifo").c_str(), 0600), 0);
  LinuxFileSystem fs;
  auto entries = fs.contentsOfDirectoryAtPath(dir.at("a"));
  ASSERT_TRUE(entries);
  // The fixture is on a file system that reports entry types (ext4, tmpfs, overlay).
  const std::vector<std::pair<std::string, EntryType>> expected{{".hidden", EntryType::Regular},
                                                                {"fifo", EntryType::Other},
                                                                {"file.otf", EntryType::Regular},
                                                                {"link", EntryType::Symlink},
                                                                {"sub", EntryType::Directory}};
  EXPECT_EQ(sorted(*entries), expected);

  // An empty folder is a success with no entries, which callers can tell apart from the empty
  // optional that a failed listing gives.
  auto empty = fs.contentsOfDirectoryAtPath(dir.at("a/sub/deeper"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(LinuxFileSystemRead, ListingFailsForMissingFoldersAndFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.writeFile("file", "x"));
  LinuxFileSystem fs;
  EXPECT_FALSE(fs.contentsOfDirectoryAtPath(dir.at("missing")));
  EXPECT_EQ(fs.lastError(), ENOENT);
  EXPECT_FALSE(fs.contentsOfDirectoryAtPath(dir.at("file")));
  EXPECT_EQ(fs.lastError(), ENOTDIR);
}

// A file larger than any font the engine takes is refused from its size, before a byte is
// read (a sparse file of terabytes or of just over 2 GiB alike), whole or through a handle.
TEST(LinuxFileSystemRead, FileLargerThanAnyFontIsRefusedBeforeItIsRead) {
  TempDir dir;
  // The first size is 1 TiB; the second is one byte past kLargestFile, so a limit set even one
  // byte too high lets it through.
  for (off_t size : {off_t{1} << 40, off_t{platform::kLargestFile} + 1}) {
    ASSERT_TRUE(dir.writeFile("huge.otf", "OTTO"));
    ASSERT_EQ(::truncate(dir.at("huge.otf").c_str(), size), 0);  // sparse
    LinuxFileSystem fs;
    EXPECT_FALSE(fs.readFile(dir.at("huge.otf")).has_value());
    EXPECT_EQ(fs.lastError(), EFBIG);
    auto folder = fs.openFolder(dir.path());
    ASSERT_TRUE(folder.has_value());
    // Opening the oversized file succeeds. The refusal belongs to the read, so the same handle
    // serves both whole-file reads below.
    auto file = fs.openFileAt(*folder, "huge.otf");
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(fs.readWhole(*file).has_value());
    EXPECT_EQ(fs.lastError(), EFBIG);
    EXPECT_FALSE(fs.readFileBuffer(dir.at("huge.otf")).has_value());
    EXPECT_EQ(fs.lastError(), EFBIG);
    EXPECT_FALSE(fs.readWholeBuffer(*file).has_value());
    EXPECT_EQ(fs.lastError(), EFBIG);
  }
}

// A font read into a buffer that only the read writes holds the file's bytes exactly, by
// path and through a handle, at the sizes around the pieces a read takes.
TEST(LinuxFileSystemRead, FontBufferHoldsTheFileExactly) {
  TempDir dir;
  // An empty file, a single byte, and 2097155 bytes, which is three past 2 MiB, so that a short
  // last piece is read as well.
  for (size_t size : {size_t{0}, size_t{1}, (size_t{2} << 20) + 3}) {
    std::string bytes(size, '\0');
    // Neighbouring bytes differ, so a lost or doubled byte shifts what follows and shows. Values
    // wrap at 256: i = 36 gives 253, i = 37 gives 260, stored as 4.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    ASSERT_TRUE(dir.writeFile("font.otf", bytes));
    LinuxFileSystem fs;
    const auto byPath = fs.readFileBuffer(dir.at("font.otf"));
    ASSERT_TRUE(byPath.has_value()) << size;
    // Plain char may be signed: 253 would then compare as -3 against the buffer's 253, hence the
    // cast before comparing.
    EXPECT_TRUE(std::ranges::equal(*byPath, bytes, [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    auto folder = fs.openFolder(dir.path());
    ASSERT_TRUE(folder.has_value());
    auto file = fs.openFileAt(*folder, "font.otf");
    ASSERT_TRUE(file.has_value());
    const auto held = fs.readWholeBuffer(*file);
    ASSERT_TRUE(held.has_value()) << size;
    EXPECT_TRUE(std::ranges::equal(*held, *byPath));
  }
}

// Run in a child with an alarm, so that a read that blocks ends the child, not the suite.
TEST(LinuxFileSystemRead, NeitherAnIdleFifoNorADeviceIsReadForever) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.at("fifo.otf").c_str(), 0600), 0);
  // /dev/zero never reports an end, so a read until end of file would not return; going through a
  // link also shows that the opened target is what gets judged.
  ASSERT_TRUE(dir.makeSymlink("/dev/zero", "zero.otf"));
  const pid_t child = ::fork();
  // The child reports through its exit status alone, as assertions recorded in its copy of the
  // process would not reach the parent. It leaves by _exit so that the parent's exit handlers and
  // buffered output are not run twice.
  if (child == 0) {
    ::alarm(10);
    LinuxFileSystem fs;
    const auto fifo = fs.readFile(dir.at("fifo.otf"));
    // Either outcome is accepted for a FIFO without a writer, a refusal or an empty result; what
    // matters is that the call returns.
    const bool fifoEmpty = !fifo || fifo->empty();
    const bool zeroRefused = !fs.readFile(dir.at("zero.otf")) && fs.lastError() == EINVAL;
    const auto fifoBuffer = fs.readFileBuffer(dir.at("fifo.otf"));
    const bool fifoBufferEmpty = !fifoBuffer || fifoBuffer->empty();
    const bool zeroBufferRefused = !fs.readFileBuffer(dir.at("zero.otf")) && fs.lastError() == EINVAL;
    ::_exit(fifoEmpty && zeroRefused && fifoBufferEmpty && zeroBufferRefused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The alarm's default action kills the child by signal, so a blocked read shows up here as a
  // child that did not exit normally.
  ASSERT_TRUE(WIFEXITED(status)) << "the read blocked";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A pipe that has a writer is read whole, waiting for what is still to come, as before.
TEST(LinuxFileSystemRead, PipeWithAWriterIsReadWhole) {
  for (bool buffer : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The delay lets the read meet an empty pipe whose write end is still open, which must not be
    // taken for the end. Closing the write end afterwards is what ends the read.
    std::thread writer([fd = fds[1]] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (void)!::write(fd, "OTTO", 4);
      ::close(fd);
    });
    LinuxFileSystem fs;
    // The pipe has no name in the file system; this /proc link lets the path-based calls open it.
    // The test keeps its own read end open until the writer has been joined.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    const std::vector<uint8_t> expected{'O', 'T', 'T', 'O'};
    if (buffer) {
      const auto bytes = fs.readFileBuffer(path);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_TRUE(std::ranges::equal(*bytes, expected));
    } else {
      EXPECT_EQ(fs.readFile(path), expected);
    }
    writer.join();
    ::close(fds[0]);
  }
}

TEST(LinuxFileSystemRead, ExistenceFollowsLinks) {
  TempDir dir;
  ASSERT_TRUE(dir.writeFile("fonts/a.otf", "x"));
  ASSERT_TRUE(dir.makeSymlink("fonts", "dirlink"));
  ASSERT_TRUE(dir.makeSymlink("fonts/a.otf", "filelink"));
  ASSERT_TRUE(dir.makeSymlink("nowhere", "dangling"));
  LinuxFileSystem fs;
  bool isDirectory = false;
  EXPECT_TRUE(fs.fileExistsAtPath(dir.at("dirlink"), &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(fs.fileExistsAtPath(dir.at("filelink"), &isDirectory));
  // The flag was left true by the call before, so this also proves that the call writes it for a
  // plain file.
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(fs.fileExistsAtPath(dir.at("fonts"), nullptr));
  EXPECT_FALSE(fs.fileExistsAtPath(dir.at("dangling"), &isDirectory));

  // The link's text comes back as stored, relative and unresolved, even when its target does not
  // exist; something that is not a link gives no value.
  EXPECT_EQ(fs.destinationOfSymbolicLinkAtPath(dir.at("filelink")), "fonts/a.otf");
  EXPECT_EQ(fs.destinationOfSymbolicLinkAtPath(dir.at("dangling")), "nowhere");
  EXPECT_EQ(fs.destinationOfSymbolicLinkAtPath(dir.at("fonts/a.otf")), std::nullopt);

  // realPath resolves links in the last component and in the middle alike, and gives no value when
  // the target is missing.
  EXPECT_EQ(fs.realPath(dir.at("filelink")), dir.at("fonts/a.otf"));
  EXPECT_EQ(fs.realPath(dir.at("dirlink/a.otf")), dir.at("fonts/a.otf"));
  EXPECT_EQ(fs.realPath(dir.at("dangling")), std::nullopt);
}

TEST(LinuxFileSystemRead, ResourceLookupAnswersOnlyExistingFilesOfTheFolder) {
  TempDir dir;
  ASSERT_TRUE(dir.writeFile("Resources/VT-KoruminaTQzw5-Reg.pa", "VTTP"));
  ASSERT_TRUE(dir.makeDirectory("Resources/VT-KoruminaTQzw5-Med.pa"));
  ASSERT_TRUE(dir.writeFile("outside.pa", "VTTP"));
  LinuxFileSystem fs;
  fs.setResourceDirectory(dir.at("Resources"));
  EXPECT_EQ(fs.pathForResource("VT-KoruminaTQzw5-Reg", "pa"), dir.at("Resources/VT-KoruminaTQzw5-Reg.pa"));
  EXPECT_EQ(fs.pathForResource("VT-KoruminaTQzw5-Bol", "pa"), std::nullopt);
  EXPECT_EQ(fs.pathForResource("VT-KoruminaTQzw5-Med", "pa"), std::nullopt);  // a folder
  // outside.pa does exist beside Resources, so simply joining folder and name would find it; the
  // lookup has to reject a name that leaves the folder.
  EXPECT_EQ(fs.pathForResource("../outside", "pa"), std::nullopt);
  EXPECT_EQ(fs.pathForResource("", "pa"), std::nullopt);
  // An empty resource folder turns the lookup off: the name found a moment ago now has no answer.
  fs.setResourceDirectory("");
  EXPECT_EQ(fs.pathForResource("VT-KoruminaTQzw5-Reg", "pa"), std::nullopt);
}

TEST(LinuxFileSystemRead, DefaultResourcesBesideTheProgramOrInItsShareFolder) {
  TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("bin"));
  ASSERT_TRUE(dir.makeDirectory("share/font-reviser/Resources"));
  EXPECT_EQ(LinuxFileSystem::defaultResourceDirectory(dir.at("bin/font-reviser")),
            dir.at("bin/../share/font-reviser/Resources"));
  // Created only now, so that the share folder is first found alone; once both exist, the folder
  // beside the program wins.
  ASSERT_TRUE(dir.makeDirectory("bin/Resources"));
  EXPECT_EQ(LinuxFileSystem::defaultResourceDirectory(dir.at("bin/font-reviser")), dir.at("bin/Resources"));
  EXPECT_EQ(LinuxFileSystem::defaultResourceDirectory(dir.at("elsewhere/font-reviser")), "");
  // A program name without a folder gives nothing to search beside, so the answer is empty rather
  // than a path relative to the working directory.
  EXPECT_EQ(LinuxFileSystem::defaultResourceDirectory("font-reviser"), "");
}

// The machine's file system with a mount table of the test's own.
class FixedMountTable final : public LinuxFileSystem {
 public:
  explicit FixedMountTable(std::string table) : m_table(std::move(table)) {}
  // Only the mount table's path is answered from the text; other paths go to the real file system.
  // It works because the mount queries read the table through this virtual method.
  std::optional<std::vector<uint8_t>> readFile(const std::string& path) override {
    if (path != platform::kMountInfoPath) return LinuxFileSystem::readFile(path);
    return std::vector<uint8_t>(m_table.begin(), m_table.end());
  }

 private:
  std::string m_table;
};

TEST(LinuxFileSystemRead, FuseMountOfAUserCanBeUnmounted) {
  // The user a FUSE file system was mounted by (user_id=) can unmount it again, wherever it
  // lies; one that root mounted is as fixed as a disk, and so is one of this run's own user.
  // Its source is what the user named it, the empty name too (the kernel then writes an empty
  // field: two blanks after the type).
  const struct {
    const char* mountPoint;
    bool unmountable;
  } cases[] = {
      {"/", false},           {"/home/alice/fonts", true}, {"/srv/fs", true}, {"/data", true},
      {"/win", false},        {"/opt/fs", false},          {"/home", false},  {"/opt/bare", false},
      {"/media/usb", true},   {"/home/me/fs", false},        {"/home/alice/unnamed", true},
      {"/srv/unnamed", true},
  };
  // /home carries user_id=1000 but is ext4, so the option must count for FUSE types only.
  // /opt/bare has no options and so no owner to go by. /media/usb is root's mount, yet unmountable
  // because it lies below /media. In the unnamed rows, treating two blanks as one would shift the
  // options into the source field.
  FixedMountTable fs(
      "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
      "40 28 0:44 / /home/alice/fonts rw,nosuid,nodev - fuse.myfs myfs rw,user_id=4242,group_id=4242,allow_other\n"
      "41 28 0:45 / /srv/fs rw,nosuid,nodev - fuse src rw,user_id=65534,group_id=65534\n"
      "42 28 0:46 / /data rw,relatime - fuseblk /dev/sda2 rw,user_id=4242,group_id=4242\n"
      "43 28 0:47 / /win rw,relatime - fuseblk /dev/sda3 rw,user_id=0,group_id=0,allow_other\n"
      "44 28 0:48 / /opt/fs rw,relatime - fuse.myfs myfs rw,user_id=0,group_id=0\n"
      "45 28 259:3 / /home rw,relatime - ext4 /dev/nvme0n1p3 rw,user_id=1000\n"
      "46 28 0:49 / /opt/bare rw,relatime - fuse.myfs myfs\n"
      "47 28 0:50 / /media/usb rw,relatime - fuse.myfs myfs rw,user_id=0\n"
      "48 28 0:51 / /home/me/fs rw,relatime - fuse.myfs myfs rw,user_id=" + std::to_string(::geteuid()) + "\n"
      "49 28 0:52 / /home/alice/unnamed rw,nosuid,nodev shared:60 - fuse.myfs  rw,user_id=4242,group_id=4242\n"
      "50 28 0:53 / /srv/unnamed rw,nosuid,nodev - fuse  rw,user_id=4242,group_id=4242\n");
  for (const auto& c : cases) {
    const std::optional<platform::VolumeInfo> info = fs.getFileSystemInfoForPath(c.mountPoint);
    ASSERT_TRUE(info) << c.mountPoint;
    EXPECT_EQ(info->unmountable, c.unmountable) << c.mountPoint;
  }
}

// The mounts differ from machine to machine, so only what holds on an ordinary Linux system is
// checked: root comes first, no volume is listed twice, and kernel file systems are left out.
TEST(LinuxFileSystemRead, VolumesOfThisMachine) {
  LinuxFileSystem fs;
  const std::vector<std::string> volumes = fs.mountedLocalVolumePaths();
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.front(), "/");
  for (const std::string& v : volumes) {
    EXPECT_FALSE(v.starts_with("/proc") || v.starts_with("/sys")) << v;
    EXPECT_EQ(std::count(volumes.begin(), volumes.end(), v), 1) << v;
  }
  auto root = fs.getFileSystemInfoForPath("/");
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->unmountable);
  EXPECT_FALSE(root->type.empty());

  // Unlike the volume list, this one is unfiltered, so /proc has to be in it.
  const std::vector<std::string> mounts = fs.mountPointPaths();
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), "/"), mounts.end());
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), "/proc"), mounts.end());
}

}  // namespace

namespace {

// The walk that stands in for openat2 where the kernel lacks it refuses a link in any
// component just as the kernel does, and a component that climbs.
TEST(LinuxFileSystemRead, FolderOpenedComponentByComponentFollowsNoLink) {
  TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("a/b"));
  ASSERT_TRUE(dir.makeSymlink(dir.at("a"), "link"));
  // Doubled and trailing slashes are empty components that the walk must skip, and "/" alone has
  // no component at all.
  for (const std::string& path : {dir.at("a/b"), std::string("/"), dir.path() + "//a/"}) {
    const int fd = platform::linux_support::openFolderByComponents(path);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) ::close(fd);
  }
  // A link as the last component, a link in the middle, and a path free of links that names an
  // existing folder, so that only its ".." can be the reason for refusal.
  for (const std::string& path : {dir.at("link"), dir.at("link/b"), dir.at("a/../a/b")}) {
    const int fd = platform::linux_support::openFolderByComponents(path);
    EXPECT_LT(fd, 0) << path;
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
