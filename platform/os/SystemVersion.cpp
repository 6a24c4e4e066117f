/*
 * Finds the system's version text and reduces it to one packed integer that can be compared.
 * productVersion picks a single file by existence and gives it to the property-list or os-release
 * parser, both of which load it through readSmallFile. gestaltSystemVersion runs the resulting
 * text through splitProductVersion and then packSystemVersion. A failure on the way is an empty
 * optional that travels on to the caller, while odd numbers are clamped rather than refused.
 */
#include "platform/os/SystemVersion.h"

#include <plist/plist.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace platform {
namespace {

// Neither file is ever near this size; a larger one is not what it claims to be.
constexpr std::streamsize kMaxVersionFileSize = 1 << 20;

bool pathExists(const std::string& path) {
  // lstat does not follow links, so a link counts as existing whatever its target.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char chunk[4096];
  // The last, short read sets the fail state but still delivers bytes; the gcount test keeps them.
  // A file of 10000 bytes arrives as 4096, 4096 and 1808.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (data.size() + static_cast<size_t>(in.gcount()) > static_cast<size_t>(kMaxVersionFileSize))
      return std::nullopt;
    data.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return data;
}

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
struct CFreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

std::optional<std::string> plistProductVersion(const std::string& path) {
  const auto data = readSmallFile(path);
  if (!data || data->empty()) return std::nullopt;
  // Stays null when parsing fails, which the test below relies on instead of a result code.
  plist_t root = nullptr;
  // Binary ("bplist00") or XML; libplist tells them apart by the header.
  plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
  // Frees the whole tree on each return below; `entry` belongs to that tree and must not be freed
  // by itself.
  std::unique_ptr<void, PlistDeleter> owner(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t entry = plist_dict_get_item(root, "ProductVersion");
  if (!entry || plist_get_node_type(entry) != PLIST_STRING) return std::nullopt;
  char* raw = nullptr;
  plist_get_string_val(entry, &raw);
  // libplist hands out an allocated copy of the string, which the caller has to free.
  std::unique_ptr<char, CFreeDeleter> text(raw);
  if (!text || *text == '\0') return std::nullopt;
  return std::string(text.get());
}

// The value of an os-release assignment: unquoted, '...' literally, or "..." with the shell's
// backslash escapes for $ " \ and `.
std::string unquoteOsReleaseValue(std::string_view v) {
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash before any other character stays: a\$b\n between double quotes becomes a$b\n.
      if (v[i] == '\\' && i + 1 < v.size() &&
          (v[i + 1] == '$' || v[i + 1] == '"' || v[i + 1] == '\\' || v[i + 1] == '`'))
        ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> osReleaseVersionId(const std::string& path) {
  const auto data = readSmallFile(path);
  if (!data) return std::nullopt;
  std::optional<std::string> value;
  std::istringstream lines(*data);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view l = trim(line);
    constexpr std::string_view kKey = "VERSION_ID=";
    // A later assignment replaces an earlier one, as in a shell. The value is trimmed before
    // unquoting so that a carriage return or blank after the closing quote does not hide it.
    if (l.substr(0, kKey.size()) == kKey) value = unquoteOsReleaseValue(trim(l.substr(kKey.size())));
  }
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// strtol-style leading integer of a component, saturated to 32 bits.
int32_t leadingInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // The cap is one above INT32_MAX so that -2147483648 can still be reached, and applying it at
    // each digit keeps the 64-bit value from overflowing. "99999999999" gives 2147483647.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;  // keeps saturating
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

}  // namespace

FileSystemVersionSource::FileSystemVersionSource(SystemVersionPaths paths) : m_paths(std::move(paths)) {}

std::optional<std::string> FileSystemVersionSource::productVersion() const {
  if (pathExists(m_paths.systemVersionPlist)) return plistProductVersion(m_paths.systemVersionPlist);
  for (const auto& path : m_paths.osRelease)
    if (pathExists(path)) return osReleaseVersionId(path);
  return std::nullopt;
}

bool FileSystemVersionSource::isProductVersionOfMacOS() const { return pathExists(m_paths.systemVersionPlist); }

SystemVersionSource& systemVersionSource() {
  static FileSystemVersionSource source;
  return source;
}

std::optional<ProductVersionParts> splitProductVersion(std::string_view version) {
  if (version.empty()) return std::nullopt;
  int32_t values[3] = {0, 0, 0};
  for (int index = 0; index < 3; ++index) {
    const size_t dot = version.find('.');
    // Without a further dot the count is npos, which takes all the remaining text.
    values[index] = leadingInteger(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return ProductVersionParts{values[0], values[1], values[2]};
}

int32_t packSystemVersion(const ProductVersionParts& parts) {
  // Each digit must fit its four bits: an unclamped minor of 16 would spill into the major
  // version.
  const auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  const int32_t major = clamp(parts.major, 99);
  const int32_t bcdMajor = ((major / 10) << 4) | (major % 10);
  // For 10.13.6 the major gives 0x10 and moves up to 0x1000, minor 13 is cut to 9 and adds 0x90,
  // and bugfix adds 6: 0x1096.
  return (bcdMajor << 8) | (clamp(parts.minor, 9) << 4) | clamp(parts.bugfix, 9);
}

std::optional<int32_t> gestaltSystemVersion(const SystemVersionSource& source) {
  const auto version = source.productVersion();
  if (!version) return std::nullopt;
  const auto parts = splitProductVersion(*version);
  if (!parts) return std::nullopt;
  return packSystemVersion(*parts);
}

}  // namespace platform
