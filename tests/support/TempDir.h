#pragma once
// A fresh folder below $TMPDIR (or /tmp) that is removed with everything in it at the end
// of the scope, with helpers for building fixture trees inside it.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class TempDir {
 public:
  // Below `base`, or below $TMPDIR (else /tmp) when `base` is empty.
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute, with symbolic links resolved; empty when the folder could not be made.
  const std::string& path() const { return m_path; }
  // path() + "/" + relative.
  std::string at(const std::string& relative) const;

  // Each answers false on failure; parent folders are created as needed.
  bool makeDirectory(const std::string& relative) const;
  bool writeFile(const std::string& relative, const std::vector<uint8_t>& bytes) const;
  bool writeFile(const std::string& relative, const std::string& text) const;
  // A symbolic link at `relative` whose content is `target`, used as given.
  bool makeSymlink(const std::string& target, const std::string& relative) const;
  bool makeHardLink(const std::string& existingRelative, const std::string& relative) const;

 private:
  std::string m_path;
};

}  // namespace test_support
