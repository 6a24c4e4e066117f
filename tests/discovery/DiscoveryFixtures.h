#pragma once
// The setting of the discovery tests: a resource folder with diff headers for the fixture
// family, a folder for fixture volumes, and the file system that shows only those volumes.

#include <string>
#include <vector>

#include "platform/LinuxFileSystem.h"
#include "tests/fixtures/DiffBuilder.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/FakeVolumesFileSystem.h"
#include "tests/support/TempDir.h"

namespace discovery_test {

// A diff header (no tag table) as the inventory reads it.
inline std::vector<uint8_t> diffHeader(const std::string& fontName, uint32_t version,
                                       const std::string& magic = "VTTP") {
  fixtures::DiffBuilder diff;
  diff.magic = magic;
  diff.fontName = fontName;
  diff.fontVersion = version;
  return diff.build();
}

inline std::string resourceName(const std::string& weight) { return "VT-KoruminaTQzw5-" + weight + ".pa"; }

// Diffs for the old fonts of the given weights.
inline void writeSources(const test_support::TempDir& resources, const std::vector<std::string>& weights) {
  for (const std::string& w : weights)
    resources.writeFile(resourceName(w), diffHeader(fixtures::fullName(w), fixtures::kOldFontRevision));
}

inline std::vector<uint8_t> oldFontBytes(const std::string& weight) {
  return fixtures::readFile(fixtures::oldFont(weight)).value_or(std::vector<uint8_t>{});
}
inline std::vector<uint8_t> newFontBytes(const std::string& weight) {
  return fixtures::readFile(fixtures::newFont(weight)).value_or(std::vector<uint8_t>{});
}

}  // namespace discovery_test
