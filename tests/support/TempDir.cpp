/*
 * Makes a uniquely named folder and builds fixture files below it, with paths given relative to
 * it. The constructor leaves m_path empty on failure, so callers can check path() before using the
 * helpers. Files and links get their parent folders first, and the destructor removes the whole
 * tree.
 */
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace test_support {

TempDir::TempDir(const std::string& base) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = !base.empty() ? base : (tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  std::string pattern = folder + "/fr-test.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a null
  // byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return;
  char resolved[PATH_MAX];
  // Tests compare paths as text, which a link in $TMPDIR would upset; if resolving fails, the
  // unresolved path is kept.
  m_path = ::realpath(buffer.data(), resolved) != nullptr ? resolved : buffer.data();
}

TempDir::~TempDir() {
  if (m_path.empty()) return;
  std::error_code ignored;
  // The overload with an error code does not report a failed removal by an exception, which must
  // not leave a destructor.
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::at(const std::string& relative) const { return m_path + "/" + relative; }

bool TempDir::makeDirectory(const std::string& relative) const {
  std::error_code ec;
  std::filesystem::create_directories(at(relative), ec);
  return !ec;
}

static bool makeParent(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return !ec;
}

bool TempDir::writeFile(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path path = at(relative);
  if (!makeParent(path)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool TempDir::writeFile(const std::string& relative, const std::string& text) const {
  return writeFile(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

// The target is not looked up, so a dangling link can be made.
bool TempDir::makeSymlink(const std::string& target, const std::string& relative) const {
  const std::filesystem::path path = at(relative);
  return makeParent(path) && ::symlink(target.c_str(), path.c_str()) == 0;
}

bool TempDir::makeHardLink(const std::string& existingRelative, const std::string& relative) const {
  const std::filesystem::path path = at(relative);
  return makeParent(path) && ::link(at(existingRelative).c_str(), path.c_str()) == 0;
}

}  // namespace test_support
