#include "platform/MountInfo.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using platform::MountEntry;

// A desktop machine's table, shortened; line 26 has a space and a tab in its mount point,
// line 99 is cut short.
const char* kMountInfo =
    "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "23 28 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
    "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "24 28 0:5 / /dev rw,nosuid,relatime shared:3 - devtmpfs udev rw,size=8000000k\n"
    "25 28 0:25 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1600000k\n"
    "30 28 259:3 / /home rw,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "31 28 259:1 / /boot/efi rw,relatime shared:31 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "26 25 8:17 / /media/user/My\\040Disk\\011x rw,nosuid,nodev,relatime shared:40 - exfat /dev/sdb1 rw\n"
    "32 28 0:40 / /srv/share rw,relatime shared:41 - nfs4 server:/export rw,vers=4.2\n"
    "33 28 0:41 / /home/user/remote rw,nosuid,nodev,relatime shared:42 - fuse.sshfs user@host: rw\n"
    "34 28 7:0 / /snap/core/1 ro,nodev,relatime shared:43 - squashfs /dev/loop0 ro\n"
    "35 28 259:3 /user/data /data ro,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "36 28 259:3 / /home rw,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "99 28 8:33 / /mnt/cut\n"
    "\n";

TEST(MountInfo, ParsesFieldsAndEscapes) {
  const std::vector<MountEntry> entries = platform::parseMountInfo(kMountInfo);
  ASSERT_EQ(entries.size(), 13u);  // the cut line and the empty one are left out
  // Entries keep the order of the text, not of the mount numbers: index 2 is the third line, whose
  // number is 28.
  const MountEntry& root = entries[2];
  EXPECT_EQ(root.mountPoint, "/");
  EXPECT_EQ(root.major, 259u);
  EXPECT_EQ(root.minor, 2u);
  EXPECT_EQ(root.fsType, "ext4");
  EXPECT_EQ(root.source, "/dev/nvme0n1p2");
  EXPECT_EQ(root.mountOptions, "rw,relatime");
  const MountEntry& disk = entries[7];
  // \040 is octal for 32, a space, and \011 for 9, a tab.
  EXPECT_EQ(disk.mountPoint, "/media/user/My Disk\tx");
  EXPECT_EQ(disk.major, 8u);
  EXPECT_EQ(disk.minor, 17u);
  // A bind mount: folder /user/data of device 259:3 appears at /data, so root is not "/".
  EXPECT_EQ(entries[11].root, "/user/data");
  // The mount's own options say "ro" while the file system's options at the end of the line say
  // "rw"; the mount's own decide.
  EXPECT_TRUE(platform::isReadOnlyMount(entries[11]));
  EXPECT_FALSE(platform::isReadOnlyMount(root));
}

TEST(MountInfo, DecodesOnlyThreeDigitOctalEscapes) {
  // \134 is octal for 92, the backslash itself. The doubled backslash in the source stands for one
  // in the text.
  EXPECT_EQ(platform::decodeMountField("a\\040b\\134c"), "a b\\c");
  // Anything but a backslash with three octal digits stays as written: here a digit is missing,
  // and below 9 is no octal digit.
  EXPECT_EQ(platform::decodeMountField("a\\04"), "a\\04");
  EXPECT_EQ(platform::decodeMountField("a\\999"), "a\\999");
}

TEST(MountInfo, LocalVolumesStartWithRootAndLeaveOutPseudoAndNetworkMounts) {
  const std::vector<std::string> volumes = platform::localVolumePaths(platform::parseMountInfo(kMountInfo));
  // "/" comes first although it is third in the table; the others keep table order. /home is
  // mounted twice but listed once, while /data stays although it shares device 259:3 with /home
  // and is read-only: repeats are judged by path, not by device.
  const std::vector<std::string> expected{"/", "/home", "/boot/efi", "/media/user/My Disk\tx", "/data"};
  EXPECT_EQ(volumes, expected);
}

TEST(MountInfo, ExcludedTypes) {
  for (const char* type : {"proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "overlay",
                           "squashfs", "autofs", "nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs"})
    EXPECT_TRUE(platform::isExcludedFileSystemType(type)) << type;
  // fuseblk is a local disk although fuse.sshfs is excluded, so a test on the prefix "fuse" would
  // be wrong.
  for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "exfat", "fuseblk", "ntfs3"})
    EXPECT_FALSE(platform::isExcludedFileSystemType(type)) << type;
}

TEST(MountInfo, MountForPathTakesTheLongestHoldingMountPoint) {
  const std::vector<MountEntry> entries = platform::parseMountInfo(kMountInfo);
  const auto mountPointOf = [&](const char* path) {
    const MountEntry* entry = platform::mountForPath(entries, path);
    return entry == nullptr ? std::string("none") : entry->mountPoint;
  };
  EXPECT_EQ(mountPointOf("/"), "/");
  EXPECT_EQ(mountPointOf("/home"), "/home");
  EXPECT_EQ(mountPointOf("/home/user/Fonts"), "/home");
  // /home is a prefix of the characters only; a mount point must match whole components, so the
  // path falls back to "/".
  EXPECT_EQ(mountPointOf("/homework"), "/");
  EXPECT_EQ(mountPointOf("/home/user/remote/x"), "/home/user/remote");
  // /home is mounted twice; the later entry is the one on top.
  EXPECT_EQ(platform::mountForPath(entries, "/home/x"), &entries[12]);
  // A relative path is held by no mount, not even by "/", and gives a null entry.
  EXPECT_EQ(mountPointOf("relative"), "none");
}

TEST(MountInfo, UnmountableBelowTheAttachFolders) {
  for (const char* path : {"/media/user/My Disk", "/run/media/user/USB", "/mnt/backup"})
    EXPECT_TRUE(platform::isUnmountableMountPoint(path)) << path;
  // The attach folders themselves do not count, with or without a trailing slash; /mntx/a only
  // shares letters with /mnt, and /srv/media/a has the folder name in the wrong place.
  for (const char* path : {"/", "/home", "/mnt", "/media/", "/mntx/a", "/srv/media/a"})
    EXPECT_FALSE(platform::isUnmountableMountPoint(path)) << path;
}

// A sysfs tree laid out as the kernel does: /sys/dev/block/MAJ:MIN links to the device,
// a partition's folder sits inside its disk's folder.
class FakeSysfs {
 public:
  void addDisk(const std::string& devicePath, const char* removable) {
    ASSERT_TRUE(m_dir.writeFile("devices/" + devicePath + "/removable", std::string(removable) + "\n"));
  }
  // Also under /sys/class/block by the device's kernel name, as the kernel lists it.
  void addNode(const std::string& majMin, const std::string& devicePath) {
    ASSERT_TRUE(m_dir.makeDirectory("devices/" + devicePath));
    ASSERT_TRUE(m_dir.makeSymlink(m_dir.at("devices/" + devicePath), "dev/block/" + majMin));
    const std::string name = devicePath.substr(devicePath.rfind('/') + 1);
    ASSERT_TRUE(m_dir.makeSymlink(m_dir.at("devices/" + devicePath), "class/block/" + name));
  }
  // A stacked device (dm, md) lists the devices it is made of in its slaves/ folder.
  void addSlave(const std::string& devicePath, const std::string& slavePath) {
    const std::string name = slavePath.substr(slavePath.rfind('/') + 1);
    ASSERT_TRUE(m_dir.makeSymlink(m_dir.at("devices/" + slavePath), "devices/" + devicePath + "/slaves/" + name));
  }
  // The kind that an MMC card's folder reports ("SD", "MMC").
  void setCardType(const std::string& cardPath, const char* type) {
    ASSERT_TRUE(m_dir.writeFile("devices/" + cardPath + "/type", std::string(type) + "\n"));
  }
  const std::string& root() const { return m_dir.path(); }

 private:
  test_support::TempDir m_dir;
};

TEST(MountInfo, RemovableByFlagOfDiskOrPartitionParentOrByBus) {
  FakeSysfs sys;
  sys.addDisk("pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "0");
  sys.addNode("259:2", "pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p2");
  sys.addDisk("pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc", "1");
  // sdc1 has no flag, so the answer must come from its parent sdc; node 8:32 below is the disk
  // itself and finds the flag in its own folder.
  sys.addNode("8:33", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc/sdc1");
  sys.addNode("8:32", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc");
  // A USB disk that reports removable 0, and an SD card.
  sys.addDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "0");
  sys.addNode("8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");
  // No card type is set here, and the card still counts as removable by its bus.
  sys.addDisk("platform/fe320000.mmc/mmc_host/mmc1/mmc1:0001/block/mmcblk1", "0");
  sys.addNode("179:1", "platform/fe320000.mmc/mmc_host/mmc1/mmc1:0001/block/mmcblk1/mmcblk1p1");

  EXPECT_FALSE(platform::isRemovableDevice(259, 2, sys.root()));
  EXPECT_TRUE(platform::isRemovableDevice(8, 33, sys.root()));
  EXPECT_TRUE(platform::isRemovableDevice(8, 32, sys.root()));
  EXPECT_TRUE(platform::isRemovableDevice(8, 17, sys.root()));
  EXPECT_TRUE(platform::isRemovableDevice(179, 1, sys.root()));
  EXPECT_FALSE(platform::isRemovableDevice(8, 99, sys.root()));  // no such node
  EXPECT_FALSE(platform::isRemovableDevice(0, 40, sys.root()));  // anonymous device (nfs, btrfs)
}

// On the MMC bus an SD card is removable; eMMC soldered to the board, the system disk of
// many laptops, is not.
TEST(MountInfo, SdCardIsRemovableSolderedEmmcIsNot) {
  FakeSysfs sys;
  const std::string sd = "platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa";
  // Both devices in this test report removable 0, so the flag cannot tell them apart. The type
  // file does; it lies in the card's folder, two levels above the disk's.
  sys.addDisk(sd + "/block/mmcblk1", "0");
  sys.addNode("179:1", sd + "/block/mmcblk1/mmcblk1p1");
  sys.setCardType(sd, "SD");
  const std::string emmc = "pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:0001";
  sys.addDisk(emmc + "/block/mmcblk0", "0");
  sys.addNode("179:2", emmc + "/block/mmcblk0/mmcblk0p2");
  sys.setCardType(emmc, "MMC");
  EXPECT_TRUE(platform::isRemovableDevice(179, 1, sys.root()));
  EXPECT_FALSE(platform::isRemovableDevice(179, 2, sys.root()));
}

// Device mapper (LUKS, LVM) and md show their devices as virtual ones with removable 0; what
// counts is the disk below, found through slaves/, however many layers down.
TEST(MountInfo, StackedDeviceIsRemovableWhenADiskBelowIsRemovable) {
  FakeSysfs sys;
  // Disks that say removable 0, each with its partitions (number, name).
  const auto disk = [&](const std::string& path, std::initializer_list<std::pair<const char*, const char*>> parts) {
    sys.addDisk(path, "0");
    for (const auto& [majMin, name] : parts) sys.addNode(majMin, path + "/" + name);
  };
  const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  disk(usb, {{"8:17", "sdb1"}, {"8:18", "sdb2"}});
  const std::string sd = "platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa";
  disk(sd + "/block/mmcblk1", {{"179:1", "mmcblk1p1"}});
  sys.setCardType(sd, "SD");
  const std::string nvme = "pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";
  disk(nvme, {{"259:3", "nvme0n1p3"}, {"259:4", "nvme0n1p4"}});
  const std::string emmc = "pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:0001";
  disk(emmc + "/block/mmcblk0", {{"179:2", "mmcblk0p2"}});
  sys.setCardType(emmc, "MMC");
  const std::string virtio = "pci0000:00/0000:00:04.0/virtio1/block/vda";
  disk(virtio, {{"253:1", "vda1"}});
  const std::string virt = "virtual/block/";
  const auto stacked = [&](const std::string& majMin, const std::string& name,
                           std::initializer_list<std::string> slaves) {
    sys.addDisk(virt + name, "0");
    sys.addNode(majMin, virt + name);
    for (const std::string& slave : slaves) sys.addSlave(virt + name, slave);
  };
  stacked("254:0", "dm-0", {usb + "/sdb1"});                          // LUKS on a USB disk
  stacked("254:1", "dm-1", {virt + "dm-0"});                          // LVM on that LUKS
  stacked("254:2", "dm-2", {virt + "dm-1"});                          // LUKS on that LVM
  stacked("9:127", "md127", {sd + "/block/mmcblk1/mmcblk1p1"});       // md on an SD card
  sys.addNode("259:9", virt + "md127/md127p1");                       // a partition of that md
  stacked("9:126", "md126", {nvme + "/nvme0n1p4", usb + "/sdb2"});    // a mirror half on USB
  stacked("254:3", "dm-3", {nvme + "/nvme0n1p3"});                    // the system's LUKS
  stacked("254:4", "dm-4", {virt + "dm-3"});                          // its LVM
  stacked("254:5", "dm-5", {emmc + "/block/mmcblk0/mmcblk0p2"});      // LUKS on eMMC
  stacked("254:8", "dm-8", {virtio + "/vda1"});                       // LVM in a virtual machine
  stacked("254:6", "dm-6", {virt + "dm-7"});                          // a ring of slaves ends
  stacked("254:7", "dm-7", {virt + "dm-6"});

  const struct {
    uint32_t major, minor;
    bool removable;
  } cases[] = {{254, 0, true},  {254, 1, true},  {254, 2, true},  {9, 127, true},  {259, 9, true},
               {9, 126, true},  {254, 3, false}, {254, 4, false}, {254, 5, false}, {254, 8, false},
               {253, 1, false}, {254, 6, false}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::isRemovableDevice(c.major, c.minor, sys.root()), c.removable) << c.major << ':' << c.minor;
}

// btrfs shows an anonymous device in the mount table; its source names the block device.
TEST(MountInfo, AnonymousDeviceMountIsRemovableByTheDeviceItsSourceNames) {
  FakeSysfs sys;
  const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdy";
  sys.addDisk(usb, "0");
  sys.addNode("8:17", usb + "/sdy1");
  sys.addDisk("virtual/block/dm-9", "0");
  sys.addNode("254:9", "virtual/block/dm-9");
  sys.addSlave("virtual/block/dm-9", usb + "/sdy1");
  const std::string nvme = "pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";
  sys.addDisk(nvme, "0");
  sys.addNode("259:2", nvme + "/nvme0n1p2");
  const auto mount = [](const char* type, const char* source) {
    MountEntry entry;
    entry.major = 0;
    entry.minor = 40;
    entry.fsType = type;
    entry.source = source;
    return entry;
  };
  const struct {
    MountEntry entry;
    bool removable;
  } cases[] = {{mount("btrfs", "/dev/sdy1"), true},     {mount("btrfs", "/dev/dm-9"), true},
               {mount("btrfs", "/dev/nvme0n1p2"), false}, {mount("nfs4", "server:/export"), false},
               {mount("btrfs", "/dev/sdy9"), false},     {mount("btrfs", "/dev/.."), false}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::isRemovableMount(c.entry, sys.root()), c.removable) << c.entry.source;
  MountEntry numbered = mount("ext4", "/dev/nvme0n1p2");  // a real number wins over the source
  numbered.major = 8;
  numbered.minor = 17;
  EXPECT_TRUE(platform::isRemovableMount(numbered, sys.root()));
}

}  // namespace
