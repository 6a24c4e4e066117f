#include "platform/MountInfo.h"

#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace platform {
namespace {

// Pseudo, in-memory and network file systems, and the FUSE file systems of network kinds.
// A FUSE mount shows as "fuse.<program>".
constexpr std::string_view kExcludedTypes[] = {
    // pseudo and in-memory
    "proc", "sysfs", "tmpfs", "ramfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "mqueue", "hugetlbfs",
    "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "binfmt_misc", "efivarfs",
    "selinuxfs", "nsfs", "rpc_pipefs", "nfsd", "autofs", "overlay", "squashfs", "fuse.lxcfs",
    "fuse.portal", "fuse.gvfsd-fuse",
    // network
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "sshfs", "davfs",
    "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gcsfuse", "fuse.davfs2", "fuse.curlftpfs",
    "fuse.glusterfs", "fuse.cephfs"};

// Where desktops and users mount what they attach.
constexpr std::string_view kAttachFolders[] = {"/media/", "/run/media/", "/mnt/"};

// The kernel writes one blank between fields and an empty field as it is: a mount whose source
// was given as "" (any user can name a FUSE mount so) shows two blanks in a row.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  if (line.empty()) return fields;
  for (size_t pos = 0;;) {
    const size_t end = line.find(' ', pos);
    fields.push_back(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return fields;
    pos = end + 1;
  }
}

bool parseDecimal(std::string_view text, uint32_t* out) {
  // Ten digits are enough for the largest uint32_t, 4294967295, and cannot overflow the 64-bit
  // sum. On failure the output is left unwritten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// False when the file cannot be opened or is empty, so callers treat an absent sysfs attribute as
// no answer.
bool readFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  return in && static_cast<bool>(std::getline(in, *line));
}

std::string resolve(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// A device path of sysfs names its buses as components: ".../usb2/2-1/...",
// ".../mmc_host/mmc0/mmc0:0001/...". On the MMC bus the card's folder tells its kind: "SD"
// cards are taken out, "MMC" is eMMC storage soldered to the board (the system disk of many
// laptops), which is not removable. `from` is where the part below the sysfs root begins.
bool onRemovableBus(const std::string& devicePath, size_t from) {
  // Set once an MMC component is seen and used only if no card type can be read: such a device
  // counts as removable.
  bool onMmcBus = false;
  size_t pos = from;
  while (pos < devicePath.size()) {
    size_t end = devicePath.find('/', pos);
    if (end == std::string::npos) end = devicePath.size();
    std::string_view component = std::string_view(devicePath).substr(pos, end - pos);
    if (component.starts_with("usb")) return true;
    if (component.starts_with("mmc")) {
      onMmcBus = true;
      std::string type;
      // Only the card's folder has a colon: "mmc_host" and "mmc0" just set the flag, then
      // "mmc0:0001" has its type file read. "SD" gives true, "MMC" false.
      if (component.find(':') != std::string_view::npos && readFirstLine(devicePath.substr(0, end) + "/type", &type))
        return type != "MMC";
    }
    pos = end + 1;
  }
  return onMmcBus;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// dm over LVM over LUKS over md is three layers; the kernel makes no rings, a bound keeps a
// broken tree from making one.
constexpr int kMaxStackDepth = 4;

// `device` is a resolved device folder of sysfs. A stacked device (device mapper, md) is a
// virtual one that reports removable 0 wherever its disks are: it is as removable as any of
// the devices its slaves/ folder lists, a partition's list being on its parent.
bool isRemovableDeviceFolder(const std::string& device, const std::string& sysRoot, int depth) {
  std::string flag;
  if (readFirstLine(device + "/removable", &flag) && flag == "1") return true;
  // A partition's flag is on its parent disk.
  const std::string parent = device.substr(0, device.rfind('/'));
  if (readFirstLine(parent + "/removable", &flag) && flag == "1") return true;
  if (onRemovableBus(device, !sysRoot.empty() && device.starts_with(sysRoot) ? sysRoot.size() : 0)) return true;
  if (depth == 0) return false;
  for (const std::string& holder : {device, parent}) {
    const std::string slaves = holder + "/slaves";
    std::unique_ptr<DIR, DirCloser> dir(::opendir(slaves.c_str()));
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string slave = resolve(slaves + "/" + entry->d_name);
      if (!slave.empty() && isRemovableDeviceFolder(slave, sysRoot, depth - 1)) return true;
    }
  }
  return false;
}

}  // namespace

std::string decodeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs three characters after the backslash; a shorter tail is copied as it stands.
    if (field[i] == '\\' && field.size() - i > 3) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A first digit of at most 3 keeps the
        // value within one byte. Decoded output is not scanned again, so "\134040" becomes a
        // backslash followed by "040".
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
  // id, parent, major:minor, root, mount point, options, optional fields, "-", type,
  // source, super options.
  std::vector<MountEntry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> f = splitFields(text.substr(pos, end - pos));
    pos = end + 1;
    if (f.size() < 10) continue;
    size_t separator = 6;
    while (separator < f.size() && f[separator] != "-") ++separator;
    if (separator + 2 >= f.size()) continue;
    MountEntry entry;
    const size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !parseDecimal(f[2].substr(0, colon), &entry.major) ||
        !parseDecimal(f[2].substr(colon + 1), &entry.minor))
      continue;
    entry.root = decodeMountField(f[3]);
    entry.mountPoint = decodeMountField(f[4]);
    if (!entry.mountPoint.starts_with('/')) continue;
    entry.mountOptions = std::string(f[5]);
    entry.fsType = decodeMountField(f[separator + 1]);
    entry.source = decodeMountField(f[separator + 2]);
    if (separator + 3 < f.size()) entry.superOptions = std::string(f[separator + 3]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool isExcludedFileSystemType(std::string_view type) {
  // Whole names are compared, so a FUSE type not in the list counts as local.
  for (std::string_view excluded : kExcludedTypes)
    if (type == excluded) return true;
  return false;
}

bool isUnmountableMountPoint(std::string_view mountPoint) {
  // The folder itself does not count, only what lies below it: "/mnt/usb" matches, "/mnt/" and
  // "/mnt" do not.
  for (std::string_view folder : kAttachFolders)
    if (mountPoint.starts_with(folder) && mountPoint.size() > folder.size()) return true;
  return false;
}

bool isUserAttachedMount(const MountEntry& entry, uint32_t self) {
  const std::string_view type = entry.fsType;
  if (type != "fuse" && type != "fuseblk" && !type.starts_with("fuse.")) return false;
  std::string_view options = entry.superOptions;
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t end = options.find(',', pos);
    if (end == std::string_view::npos) end = options.size();
    const std::string_view option = options.substr(pos, end - pos);
    uint32_t uid = 0;
    if (option.starts_with("user_id=")) return !parseDecimal(option.substr(8), &uid) || (uid != 0 && uid != self);
    pos = end + 1;
  }
  return false;
}

std::vector<std::string> localVolumePaths(const std::vector<MountEntry>& mounts) {
  // The root is listed first even when its own type is excluded or the table is empty.
  std::vector<std::string> paths{"/"};
  std::set<std::string> seen{"/"};
  for (const MountEntry& entry : mounts) {
    if (isExcludedFileSystemType(entry.fsType)) continue;
    // Several mounts on one point give one path, at the place of the first that is not excluded.
    if (seen.insert(entry.mountPoint).second) paths.push_back(entry.mountPoint);
  }
  return paths;
}

const MountEntry* mountForPath(const std::vector<MountEntry>& mounts, std::string_view path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : mounts) {
    const std::string& mp = entry.mountPoint;
    // The character after the mount point must be a slash or the end, so "/media/a" does not hold
    // "/media/ab". The root needs its own case because its slash is already part of it.
    const bool holds = mp == "/" ? path.starts_with('/')
                                 : path.starts_with(mp) && (path.size() == mp.size() || path[mp.size()] == '/');
    // The longest mount point wins, and among equals the later entry, since a later mount hides
    // the one beneath it. The pointer goes into the caller's vector and is null when nothing holds
    // the path.
    if (holds && (best == nullptr || mp.size() >= best->mountPoint.size())) best = &entry;
  }
  return best;
}

bool isRemovableDevice(uint32_t major, uint32_t minor, const std::string& sysRoot) {
  if (major == 0) return false;  // anonymous devices: no block device behind the mount
  std::ostringstream link;
  link << sysRoot << "/dev/block/" << major << ':' << minor;
  const std::string device = resolve(link.str());
  if (device.empty()) return false;
  return isRemovableDeviceFolder(device, resolve(sysRoot), kMaxStackDepth);
}

bool isRemovableMount(const MountEntry& entry, const std::string& sysRoot) {
  if (entry.major != 0) return isRemovableDevice(entry.major, entry.minor, sysRoot);
  // btrfs gives each mount an anonymous number; the source is the device ("/dev/sdb1",
  // "/dev/mapper/luks-..." which links to "/dev/dm-0"), its kernel name under class/block.
  if (!entry.source.starts_with("/dev/")) return false;
  std::string path = resolve(entry.source);
  if (path.empty()) path = entry.source;
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string device = resolve(sysRoot + "/class/block/" + name);
  if (device.empty()) return false;
  return isRemovableDeviceFolder(device, resolve(sysRoot), kMaxStackDepth);
}

bool isReadOnlyMount(const MountEntry& entry) {
  std::string_view options = entry.mountOptions;
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t end = options.find(',', pos);
    if (end == std::string_view::npos) end = options.size();
    // Whole options are compared: "rw,errors=remount-ro" is not read-only, "ro,noatime" is.
    if (options.substr(pos, end - pos) == "ro") return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace platform
