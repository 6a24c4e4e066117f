// libFuzzer target: the mount table, whose mount points, sources and FUSE types a user may
// choose. The first byte picks the mode:
//  - even: the rest is a table; every entry parsed has an absolute mount point, and the
//    questions the scan asks of the table are answered consistently;
//  - odd: the rest, cut at 0x01 bytes, gives the fields of one mount (root, mount point,
//    options, optional fields, type, source, super options), written out as the kernel writes
//    it (octal escapes, one blank between fields, an empty field as it is); the parser must
//    give back that one mount, field for field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MountInfo.h"

namespace {

void must(bool ok) {
  if (!ok) std::abort();
}

// The kernel's escape of a mountinfo field: blank, tab, line break and backslash in octal.
std::string mangle(std::string_view text) {
  static const char kOctal[] = "01234567";
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += kOctal[u >> 6];
      out += kOctal[(u >> 3) & 7];
      out += kOctal[u & 7];
    } else {
      out += c;
    }
  }
  return out;
}

void checkTable(std::string_view text) {
  const std::vector<platform::MountEntry> mounts = platform::parseMountInfo(text);
  for (const platform::MountEntry& m : mounts) {
    must(m.mountPoint.starts_with('/'));
    platform::isUserAttachedMount(m, 1000);
    platform::isReadOnlyMount(m);
    platform::isUnmountableMountPoint(m.mountPoint);
    // The mount that holds a mount point is one mounted there (the last of them).
    const platform::MountEntry* holder = platform::mountForPath(mounts, m.mountPoint);
    must(holder != nullptr && holder->mountPoint == m.mountPoint);
  }
  const std::vector<std::string> volumes = platform::localVolumePaths(mounts);
  must(!volumes.empty() && volumes[0] == "/");
  must(std::set<std::string>(volumes.begin(), volumes.end()).size() == volumes.size());
}

void checkOneMount(std::string_view input) {
  std::vector<std::string> f;
  for (size_t pos = 0;;) {
    const size_t cut = input.find('\x01', pos);
    f.emplace_back(input.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    if (cut == std::string_view::npos) break;
    pos = cut + 1;
  }
  f.resize(7);
  // What the kernel never writes: a relative or empty mount point or root, an empty type,
  // empty options; optional fields are "tag[:value]" words.
  if (!f[0].starts_with('/') || !f[1].starts_with('/') || f[4].empty() || f[2].empty() || f[6].empty()) return;
  for (const std::string* options : {&f[2], &f[6]})
    if (options->find_first_of(" \t\n\\") != std::string::npos) return;
  std::vector<std::string> optional;
  for (size_t pos = 0; !f[3].empty() && pos <= f[3].size();) {
    size_t end = f[3].find(' ', pos);
    if (end == std::string::npos) end = f[3].size();
    const std::string word = f[3].substr(pos, end - pos);
    if (word.empty() || word == "-" || word.find_first_of("\t\n\\") != std::string::npos) return;
    optional.push_back(word);
    pos = end + 1;
  }
  std::string line = "36 35 98:7 " + mangle(f[0]) + " " + mangle(f[1]) + " " + f[2];
  for (const std::string& word : optional) line += " " + word;
  line += " - " + mangle(f[4]) + " " + mangle(f[5]) + " " + f[6] + "\n";
  const std::vector<platform::MountEntry> mounts = platform::parseMountInfo(line);
  must(mounts.size() == 1);
  const platform::MountEntry& m = mounts[0];
  must(m.major == 98 && m.minor == 7 && m.root == f[0] && m.mountPoint == f[1] && m.mountOptions == f[2] &&
       m.fsType == f[4] && m.source == f[5] && m.superOptions == f[6]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    checkTable(rest);
  } else {
    checkOneMount(rest);
  }
  return 0;
}
