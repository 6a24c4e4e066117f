// Where the product version of the running system comes from, and its packed
// Gestalt-'sysv'-style form.
//
// On macOS the version is the "ProductVersion" entry of
// /System/Library/CoreServices/SystemVersion.plist (XML or binary property list, read with
// libplist). On Linux that file does not exist, and the version is VERSION_ID of
// /etc/os-release, else of /usr/lib/os-release (Debian 12 answers "12").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SystemVersionSource {
 public:
  virtual ~SystemVersionSource() = default;
  // The product version text ("10.13.6", "12"), or none when no source can be read or the
  // entry is missing or empty.
  virtual std::optional<std::string> productVersion() const = 0;
  // Whether the version is a macOS product version, which the start-up check judges. On
  // Linux (no SystemVersion.plist) the version is the distribution's, whose numbers say
  // nothing about the system this program needs, so the system passes that check.
  virtual bool isProductVersionOfMacOS() const { return true; }
};

struct SystemVersionPaths {
  std::string systemVersionPlist = "/System/Library/CoreServices/SystemVersion.plist";
  // Tried in order when the property list does not exist.
  std::vector<std::string> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
};

// Reads the files named by `paths` on every call.
//  - When the property list exists it is the only source: an unreadable or malformed list, or
//    one without a string "ProductVersion", answers none (os-release is not consulted).
//  - Otherwise the first os-release file that exists is the only source; its VERSION_ID
//    (shell-style quoting with "..." or '...' removed) answers, none when absent or empty.
class FileSystemVersionSource final : public SystemVersionSource {
 public:
  explicit FileSystemVersionSource(SystemVersionPaths paths = {});
  std::optional<std::string> productVersion() const override;
  // True exactly when the property list exists.
  bool isProductVersionOfMacOS() const override;

 private:
  SystemVersionPaths m_paths;
};

// The source for this machine (a process-wide FileSystemVersionSource with default paths).
SystemVersionSource& systemVersionSource();

// A version text split at every "." into major, minor and bugfix: three or more components
// use the first three, two give bugfix 0, one gives minor and bugfix 0. Each component is its
// leading integer (optional leading white space, optional sign, decimal digits; 0 when there
// are none), saturated to the signed 32-bit range. An empty text answers none.
struct ProductVersionParts {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t bugfix = 0;
};
std::optional<ProductVersionParts> splitProductVersion(std::string_view version);

// Packed form as Gestalt's 'sysv' selector gives it: 0xMMmb with the major version in two BCD
// digits, then one digit each for minor and bugfix (10.7.0 -> 0x1070, 10.13.6 -> 0x1096).
//  - minor and bugfix above 9 saturate at 9, as Gestalt does;
//  - majors 16 to 99 continue the BCD pattern (26.1 -> 0x2610); majors above 99 saturate at
//    0x99 so that every newer system still compares above 0x1070;
//  - Linux's "12" is major 12, minor 0, bugfix 0 -> 0x1200;
//  - negative components count as 0.
int32_t packSystemVersion(const ProductVersionParts& parts);
// Gestalt('sysv') of the given source: none when it answers no version.
std::optional<int32_t> gestaltSystemVersion(const SystemVersionSource& source);

}  // namespace platform
